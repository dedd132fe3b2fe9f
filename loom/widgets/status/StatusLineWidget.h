/*
 * Declares the line as a set of Qt properties backed by child widgets that are hidden behind the
 * Form struct, so users of this header do not depend on the label and switch classes. Setters take
 * effect on the children at once. Outward, the line reports link clicks, switch changes and
 * visibility requests through its three signals.
 */
#pragma once
// One line: a small status picture, a text, an optional link in brackets, and on
// the right either a status text or an on/off switch.
#include <QFrame>
#include <QPixmap>

#include "loom/widgets/LoomWidgetsExport.h"

// Property names are looked up by exact string, and "linklabel" and "linkenabled" are all lower
// case, unlike their getters linkLabel and linkEnabled.
class LOOMWIDGETS_EXPORT StatusLineWidget : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QPixmap pixmap READ pixmap WRITE setPixmap)
  Q_PROPERTY(QString text READ text WRITE setText)
  Q_PROPERTY(QString status READ status WRITE setStatus)
  Q_PROPERTY(QString linklabel READ linkLabel WRITE setLinkLabel)
  Q_PROPERTY(bool linkenabled READ linkEnabled WRITE setLinkEnabled)
  Q_PROPERTY(bool hasSwitch READ hasSwitch WRITE setHasSwitch)
  Q_PROPERTY(QString switchState READ switchState WRITE setSwitchState)
  Q_PROPERTY(bool switchEnabled READ switchEnabled WRITE setSwitchEnabled)

 public:
  explicit StatusLineWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~StatusLineWidget() override;

  QPixmap pixmap() const;
  void setPixmap(const QPixmap& pixmap);
  QString text() const;
  void setText(const QString& text);
  QString status() const;
  void setStatus(const QString& status);
  QString linkLabel() const;
  void setLinkLabel(const QString& text);
  bool linkEnabled() const;
  void setLinkEnabled(bool on);
  bool hasSwitch() const;
  void setHasSwitch(bool on);
  QString switchState() const;
  void setSwitchState(const QString& state);
  bool switchEnabled() const;
  void setSwitchEnabled(bool on);

  void setVisible(bool visible) override;
  QSize minimumSizeHint() const override;

 signals:
  void clickedLink();
  void VisibilityChanged(bool visible);
  void StateChanged();

 protected:
  // Called by both link setters; an override replaces how the link is rendered.
  virtual void updateTextAndStatus() const;

 private:
  struct Form;
  Form* ui;
  QString m_text;
  QString m_linkText;
  // Status alignment from before the first switch-on; zero means that nothing has been saved yet.
  Qt::Alignment m_savedAlignment;
  bool m_hasSwitch = false;
  bool m_linkEnabled = false;
};
