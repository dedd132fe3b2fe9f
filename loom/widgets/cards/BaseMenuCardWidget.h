/*
 * Gives several card layouts one common way to offer a menu. A subclass builds its own child
 * widgets and hands the menu area, the arrow, the icon label and the title label to intialize;
 * this class keeps them as plain pointers and need not know the layout around them. Actions are
 * stored as a list of names, and contextMenuSelected carries a name too, so users of a card deal
 * in strings instead of QAction pointers.
 */
#pragma once
// A card with a drop-down menu whose entries are actions of the surrounding window,
// found by their object names.
#include <QColor>
#include <QPixmap>
#include <QStringList>

#include "loom/widgets/cards/BaseCardWidget.h"

class QAction;
class QMenu;

class LOOMWIDGETS_EXPORT BaseMenuCardWidget : public BaseCardWidget {
  Q_OBJECT
  Q_PROPERTY(QPixmap icon READ getIcon WRITE setIcon)
  Q_PROPERTY(QString loc_label READ getLoc_label WRITE setLoc_label)
  Q_PROPERTY(QStringList actions READ getActions WRITE setActions)
  Q_PROPERTY(QColor separatorColor READ getSeparatorColor WRITE setSeparatorColor)

 public:
  explicit BaseMenuCardWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~BaseMenuCardWidget() override;

  QPixmap getIcon() const;
  void setIcon(const QPixmap& pixmap);
  QString getLoc_label() const;
  void setLoc_label(const QString& text);
  QStringList getActions() const;
  void setActions(const QStringList& actions);
  QColor getSeparatorColor() const;
  void setSeparatorColor(const QColor& color);

  // A subclass calls this in its constructor, before the card is shown or set up.
  virtual void intialize(QWidget* menuArea, QLabel* dropDownIndicator, QLabel* iconLabel, QLabel* titleLabel);
  virtual void PaintFrames(const QBrush& body, const QBrush& menuArea);
  virtual QRect GetMenuArea() const;
  virtual bool HasMenu() const;

 signals:
  void contextMenuSelected(QString name);

 public slots:
  virtual void ShowMenu();

 protected:
  void setUpActions();
  QAction* findAction(const QString& name) const;

  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList m_actions;
  // Has no initializer, unlike the pointers below, so the constructor must give it a value before
  // anything reads it.
  QMenu* m_menu;
  // This and the three labels below stay null until intialize runs. They may coincide:
  // MiniCardWidget passes itself as the menu area and one label as both icon and title.
  QWidget* m_menuArea = nullptr;
  QLabel* m_dropDownIndicator = nullptr;
  QLabel* m_iconLabel = nullptr;
  QLabel* m_titleLabel = nullptr;
  QColor m_separatorColor = Qt::gray;
  bool m_actionsSetUp = false;
  bool m_menuShowing = false;
  bool m_overMenuArea = false;
};
