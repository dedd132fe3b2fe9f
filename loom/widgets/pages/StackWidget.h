#pragma once
// A page stack that cross-fades from the old page to the new one, and a tab widget
// whose tab texts come from one localizable list.
#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTabWidget>
#include <optional>

#include "loom/types/IMultiPageWidget.h"
#include "loom/widgets/LoomWidgetsExport.h"

class QStackedLayout;
class QTimeLine;

// The stack's overlay: the old content laid over the new page, fading out.
class LOOMWIDGETS_EXPORT FaderWidget : public QWidget {
  Q_OBJECT

 public:
  explicit FaderWidget(QWidget* stack);
  ~FaderWidget() override;
  void SetSnapshot(const QPixmap& snapshot);
  QPixmap Snapshot() const { return m_snapshot; }
  int Opacity() const { return m_opacity; }
  void SetOpacity(int opacity);
  void Start();
  // True when the window shows exactly the snapshot over the fader's rectangle, so a
  // picture of that area is the snapshot itself.
  bool ShowsOnlySnapshot();

 public slots:
  void slotUpdateOpacity(int frame);
  void slotAnimationFinished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool SnapshotIsOpaque();
  bool NothingPaintedAbove() const;
  void UpdateOpaqueMark();

  QPixmap m_snapshot;
  std::optional<bool> m_snapshotOpaque;  // found out on first need, kept with the snapshot
  int m_opacity = 0;
  QTimeLine* m_timeLine;
};

class LOOMWIDGETS_EXPORT StackWidget : public QFrame, public IMultiPageWidget {
  Q_OBJECT
  Q_INTERFACES(IMultiPageWidget)
  Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex)
  Q_PROPERTY(int count READ count)

 public:
  explicit StackWidget(QWidget* parent = nullptr);
  ~StackWidget() override;

  int addWidget(QWidget* widget);
  int insertWidget(int index, QWidget* widget);
  void removeWidget(QWidget* widget);
  QWidget* currentWidget() const;
  int currentIndex() const;
  int indexOf(QWidget* widget) const;
  // The index of the first page with this object name, -1 when none has it.
  int IndexOfPage(const QString& name) const;
  QWidget* widget(int index) const;
  int count() const;
  FaderWidget* fader() const { return m_fader; }

  int GetPageCount() const override;
  int GetCurrentPage() const override;
  QWidget* GetPage(int index) override;
  QObject* Object() override { return this; }

 signals:
  void CurrentPageChanged(const QString& name) override;
  void CurrentPageChanged(int index) override;
  void CurrentPageTitleChanged(const QString& title) override;
  void currentChanged(int index);
  void widgetRemoved(int index);

 public slots:
  void SetCurrentPage(int index) override;
  void SetCurrentPage(const QString& name) override;
  void AddPage(QWidget* page, int index) override;
  void AddPage(QWidget* page) { AddPage(page, -1); }
  void RemovePage(int index) override;
  void SetFocusForPage(bool visible);
  virtual void setCurrentIndex(int index);
  virtual void setCurrentWidget(QWidget* widget);

 private slots:
  void slotCurrentIndexChanged(int index);

 protected:
  bool event(QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  QPixmap PictureOfContents();
  // Follows the window the stack is placed in: its visibility report moves the focus.
  void ListenToWindow();

  QStackedLayout* m_layout;
  FaderWidget* m_fader = nullptr;
  bool m_firstChange = true;
  bool m_adding = false;
  QPointer<QWidget> m_listenedWindow;
  QMetaObject::Connection m_visibilityConnection;
};

class LOOMWIDGETS_EXPORT TabWidget : public QTabWidget {
  Q_OBJECT
  Q_PROPERTY(QStringList loc_titleList READ getTitleList WRITE setTitleList)

 public:
  explicit TabWidget(QWidget* parent = nullptr);
  QStringList getTitleList() const { return m_titles; }
  void setTitleList(const QStringList& titles);

 private:
  void UpdateTabTitles();
  QStringList m_titles;
};
