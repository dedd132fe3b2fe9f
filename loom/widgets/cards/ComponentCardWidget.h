/*
 * Offers the card's contents as Qt properties, so they can be set by property name as well as
 * through the setters. The child widgets stay behind the private Form, which is defined in the
 * .cpp, so a change to the layout leaves this header alone.
 */
#pragma once
// A tall card with a large icon, a title, a status line and a two-line description.
#include <QPixmap>

#include "loom/widgets/cards/BaseCardWidget.h"

class QHBoxLayout;
class QSpacerItem;
class QVBoxLayout;
class SmartLabel;

class LOOMWIDGETS_EXPORT ComponentCardWidget : public BaseCardWidget {
  Q_OBJECT
  Q_PROPERTY(QPixmap icon READ getIcon WRITE setIcon)
  Q_PROPERTY(QString loc_label READ getLoc_label WRITE setLoc_label)
  Q_PROPERTY(QString loc_description READ getLoc_description WRITE setLoc_description)
  Q_PROPERTY(QString status READ getStatus WRITE setStatus)

 public:
  explicit ComponentCardWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~ComponentCardWidget() override;

  QPixmap getIcon() const;
  void setIcon(const QPixmap& pixmap);
  QString getLoc_label() const;
  void setLoc_label(const QString& text);
  QString getLoc_description() const;
  void setLoc_description(const QString& text);
  QString getStatus() const;
  void setStatus(const QString& text);

  void setHasShield(bool on) override;

 private:
  struct Form;
  // Owned by the card: created in the constructor and deleted in the destructor.
  Form* ui;
};
