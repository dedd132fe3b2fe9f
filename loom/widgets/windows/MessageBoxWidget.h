/*
 * Holds the content of one message box as Qt properties, so a form can fill in texts, icons and
 * options by name. The setters written inline only store their value, so their order among
 * themselves does not matter. The user's choice is reported by signals without arguments, so a
 * receiver learns the answer from which signal it is connected to.
 */
#pragma once
// An invisible widget that lets a form ask a question: each change of its
// trigger opens a modal frameless message box, and the answer comes back as a
// signal that declarations connect to actions.
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class RoundWindowWidget;

class LOOMWIDGETS_EXPORT MessageBoxWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QPixmap windowIconForTitle READ GetWindowIconForTitle WRITE SetWindowIconForTitle)
  Q_PROPERTY(QString loc_windowTitle READ GetWindowTitle WRITE SetWindowTitle)
  Q_PROPERTY(QPixmap statusIcon READ GetStatusIcon WRITE setStatusIcon)
  Q_PROPERTY(QString loc_title READ GetTitle WRITE SetTitle)
  Q_PROPERTY(QString loc_description READ GetDescription WRITE SetDescription)
  Q_PROPERTY(QString loc_okButtonText READ GetBtnOKText WRITE SetBtnOKText)
  Q_PROPERTY(QString loc_cancelButtonText READ GetBtnCancelText WRITE SetBtnCancelText)
  Q_PROPERTY(QString loc_yesButtonText READ GetBtnYesText WRITE SetBtnYesText)
  Q_PROPERTY(QString loc_noButtonText READ GetBtnNoText WRITE SetBtnNoText)
  Q_PROPERTY(Buttons buttons READ GetButtons WRITE SetButtons)
  Q_PROPERTY(bool msgEnabled READ GetMsgEnabled WRITE SetMsgEnabled)
  Q_PROPERTY(int triggerShow READ GetTriggerShow WRITE SetTriggerShow)
  Q_PROPERTY(bool alignToDesktop READ GetAlignToDesktop WRITE SetAlignToDesktop)
  Q_PROPERTY(bool statusIconVisible READ GetStatusIconVisible WRITE SetStatusIconVisible)
  Q_PROPERTY(bool forceTopMost READ GetForceTopMost WRITE SetForceTopMost)

 public:
  // One value names a whole set of buttons, so these are not flags to be combined: Ok | OkCancel
  // is 1 | 2 = 3, which is YesNo. Zero is not a member.
  enum Buttons { Ok = 1, OkCancel = 2, YesNo = 3 };
  // Registers the key names with the meta-object system, so the buttons property can also be set
  // by a name such as "YesNo".
  Q_ENUM(Buttons)

  explicit MessageBoxWidget(QWidget* parent = nullptr);
  // Asks a surrounding layout for no room. A hint alone does not limit the size the widget can be
  // given.
  QSize sizeHint() const override { return {0, 0}; }

  QPixmap GetWindowIconForTitle() const { return m_windowIcon; }
  void SetWindowIconForTitle(const QPixmap& icon) { m_windowIcon = icon; }
  QString GetWindowTitle() const { return m_windowTitle; }
  void SetWindowTitle(const QString& title) { m_windowTitle = title; }
  QPixmap GetStatusIcon() const { return m_statusIcon; }
  // The statusIcon property names this setter with its lower-case first letter, so a rename has to
  // change both places.
  void setStatusIcon(const QPixmap& icon);
  QString GetTitle() const { return m_title; }
  void SetTitle(const QString& title);
  QString GetDescription() const { return m_description; }
  void SetDescription(const QString& description);
  QString GetBtnOKText() const { return m_okText; }
  void SetBtnOKText(const QString& text) { m_okText = text; }
  QString GetBtnCancelText() const { return m_cancelText; }
  void SetBtnCancelText(const QString& text) { m_cancelText = text; }
  QString GetBtnYesText() const { return m_yesText; }
  void SetBtnYesText(const QString& text) { m_yesText = text; }
  QString GetBtnNoText() const { return m_noText; }
  void SetBtnNoText(const QString& text) { m_noText = text; }
  Buttons GetButtons() const { return m_buttons; }
  void SetButtons(Buttons buttons) { m_buttons = buttons; }
  bool GetMsgEnabled() const { return m_enabled; }
  int GetTriggerShow() const { return m_triggerShow; }
  void SetTriggerShow(int value);
  bool GetAlignToDesktop() const { return m_alignToDesktop; }
  void SetAlignToDesktop(bool align) { m_alignToDesktop = align; }
  bool GetStatusIconVisible() const { return m_statusIconVisible; }
  void SetStatusIconVisible(bool visible);
  bool GetForceTopMost() const { return m_forceTopMost; }
  void SetForceTopMost(bool top) { m_forceTopMost = top; }

  // Builds the message box template into a new window (also for a gallery picture).
  static void BuildTemplate(RoundWindowWidget* box);

 signals:
  void OnOK();
  void OnCancel();
  void OnYes();
  void OnNo();
  void OnNotEnabled();
  void RaiseMsgBox();

 public slots:
  void ShowMsgBox();
  // Only stores the flag; calling it neither opens nor closes a box. Being a slot, it can be
  // connected directly to a signal that carries a bool.
  void SetMsgEnabled(bool enabled) { m_enabled = enabled; }
  void OnRejected();
  void OnAccepted();

 private:
  void KeepZeroSize();

  QPixmap m_windowIcon;
  QString m_windowTitle;
  QPixmap m_statusIcon;
  QString m_title;
  QString m_description;
  QString m_okText;
  QString m_cancelText;
  QString m_yesText;
  QString m_noText;
  // A form that leaves the buttons property alone gets OkCancel.
  Buttons m_buttons = OkCancel;
  bool m_enabled = true;
  int m_triggerShow = 0;
  bool m_alignToDesktop = false;
  bool m_statusIconVisible = true;
  bool m_forceTopMost = false;
  bool m_showing = false;
};
