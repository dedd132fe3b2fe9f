/*
 * Splits the work between two widgets: PopUpProxyWidget carries the settings as properties and
 * offers the slots and signals callers use, while PopUpWidget does the drawing and placing. The
 * proxy hands its content, balloon flag, position and margins to the pop-up's constructor, and the
 * target separately at each show. A move of the target arrives in TargetWatcher's event filter,
 * leaves it as the TargetMoved signal and ends in the pop-up's MoveWithTarget.
 */
#pragma once
// Balloon pop-ups: an invisible proxy in a form holds the content; when shown,
// the content moves into a shaped, shadowed child of the window that points at
// its target control and follows it when the target (or a frame around it) moves.
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "loom/types/LoomPluginIds.h"
#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/registry/CommonTypes.h"
#include "loom/widgets/windows/Shapers.h"

// A qobject_cast to IContainerWidget compares this string, so it must be the same in a host and in
// a widget library built separately.
#define LOOM_ICONTAINERWIDGET_IID "example.norvane.LOOM.IContainerWidget/1.0"

// A widget that hosts one content widget.
class IContainerWidget {
 public:
  virtual ~IContainerWidget() = default;
  virtual QWidget* GetContainer() const = 0;
  virtual void SetContainer(QWidget* content) = 0;
};
Q_DECLARE_INTERFACE(IContainerWidget, LOOM_ICONTAINERWIDGET_IID)

// Tells its pop-up when a widget of the target's chain moved.
class TargetWatcher : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void TargetMoved();
};

class PopUpWidget : public ShapedWidget {
  Q_OBJECT
  Q_PROPERTY(bool balloon READ GetBalloon WRITE SetBalloon)
  Q_PROPERTY(CommonTypes::PopUpPosition popUpPosition READ GetPopUpPosition WRITE SetPopUpPosition)

 public:
  PopUpWidget(QWidget* parent, QWidget* content, bool balloon, CommonTypes::PopUpPosition position, int left, int top,
              int right, int bottom);
  ~PopUpWidget() override;

  void CreateShape() override;
  QPoint GetShowEffectOrigin() override;
  // Stores the flag only: the outline follows at the next CreateShape, and the layout margins stay
  // as the constructor set them.
  virtual void SetBalloon(bool balloon) { m_balloon = balloon; }
  virtual bool GetBalloon() const { return m_balloon; }
  virtual void SetPopUpPosition(CommonTypes::PopUpPosition position) { m_position = position; }
  virtual CommonTypes::PopUpPosition GetPopUpPosition() const { return m_position; }
  virtual void SetTarget(QWidget* target);
  virtual int GetSideMargin(CommonTypes::PopUpPosition position);
  virtual void InstallTargetFilters();
  virtual void RemoveTargetFilters();
  virtual QPainterPath GetBalloonTipPath();
  virtual QPainterPath GetBodyPath();
  virtual QPoint GetPositionForTarget(QWidget* target);

  // Centres length b on a stretch of length a that starts at c: a target 80 wide at x = 100 and a
  // pop-up 200 wide give 40 + 100 - 100 = 40. Each half is cut to a whole number on its own.
  static int AlignCentered(int a, int b, int c) { return a / 2 + c - b / 2; }
  static int AlignAfter(int a, int b) { return a + b; }
  // Places length a so that it ends at b: a pop-up 30 high before y = 50 starts at 20.
  static int AlignBefore(int a, int b) { return b - a; }

  QWidget* Target() const { return m_target; }

 public slots:
  virtual void MoveWithTarget();

 private:
  bool m_balloon;
  CommonTypes::PopUpPosition m_position;
  // Guarded: a target destroyed meanwhile counts as none.
  QPointer<QWidget> m_target;
  // Lists the widgets that got the filter, since the parent chain may be a different one when the
  // filters are removed.
  QList<QPointer<QWidget>> m_chain;
  // Null until SetTarget first gets a target; a child of the pop-up, so Qt deletes it.
  TargetWatcher* m_watcher = nullptr;
};

class LOOMWIDGETS_EXPORT PopUpProxyWidget : public QWidget, public IContainerWidget {
  Q_OBJECT
  Q_INTERFACES(IContainerWidget)
  Q_PROPERTY(bool visibleInDesigner READ GetVisibleInDesigner WRITE SetVisibleInDesigner)
  Q_PROPERTY(bool balloon READ GetBalloon WRITE SetBalloon)
  Q_PROPERTY(QString popUpTarget READ GetPopUpTarget WRITE SetPopUpTarget)
  Q_PROPERTY(CommonTypes::PopUpPosition popUpPosition READ GetPopUpPosition WRITE SetPopUpPosition)
  Q_PROPERTY(int leftMargin READ GetLeftMargin WRITE SetLeftMargin)
  Q_PROPERTY(int rightMargin READ GetRightMargin WRITE SetRightMargin)
  Q_PROPERTY(int topMargin READ GetTopMargin WRITE SetTopMargin)
  Q_PROPERTY(int bottomMargin READ GetBottomMargin WRITE SetBottomMargin)

 public:
  explicit PopUpProxyWidget(QWidget* parent = nullptr);

  // Still returns the content after it has moved into the pop-up.
  QWidget* GetContainer() const override { return m_content; }

  virtual bool GetBalloon() const { return m_balloon; }
  virtual void SetBalloon(bool balloon) { m_balloon = balloon; }
  // Reads the actual visibility, which is false while a parent is hidden.
  virtual bool GetVisibleInDesigner() const { return isVisible(); }
  virtual void SetVisibleInDesigner(bool visible);
  virtual QString GetPopUpTarget() const { return m_target; }
  virtual void SetPopUpTarget(const QString& target) { m_target = target; }
  virtual CommonTypes::PopUpPosition GetPopUpPosition() const { return m_position; }
  virtual void SetPopUpPosition(CommonTypes::PopUpPosition position) { m_position = position; }
  virtual int GetLeftMargin() const { return m_left; }
  virtual void SetLeftMargin(int margin);
  virtual int GetRightMargin() const { return m_right; }
  virtual void SetRightMargin(int margin);
  virtual int GetTopMargin() const { return m_top; }
  virtual void SetTopMargin(int margin);
  virtual int GetBottomMargin() const { return m_bottom; }
  virtual void SetBottomMargin(int margin);

  // Null before the first show and after the window has destroyed the pop-up.
  PopUpWidget* PopUp() const { return m_popUp; }

 signals:
  void Shown();
  void Accepted();
  void Rejected();
  void Finished();

 public slots:
  virtual void Show();
  // The name counts for this call alone; the popUpTarget property keeps its value.
  virtual void ShowEx(QString target);
  virtual void Accept();
  virtual void Reject();
  void SetContainer(QWidget* content) override;
  void setVisible(bool visible) override;

 protected:
  virtual void CreateShapedWidget();
  virtual void PrivateShow(const QString& target);
  virtual void Finish(bool accepted);
  virtual QWidget* GetTarget(const QString& name) const;
  virtual void SetMargins();

 private:
  QVBoxLayout* m_layout;
  QWidget* m_content = nullptr;
  QPointer<PopUpWidget> m_popUp;
  bool m_balloon = true;
  QString m_target;
  CommonTypes::PopUpPosition m_position = CommonTypes::Below;
  int m_left = 8;
  int m_right = 8;
  int m_top = 8;
  int m_bottom = 8;
};
