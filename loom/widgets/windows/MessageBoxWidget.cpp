/*
 * Shows a modal message box on behalf of a zero-size widget that merely stores the settings.
 * ShowMsgBox, called directly or through a changed SetTriggerShow value, creates a new window, has
 * BuildTemplate fill it, applies the stored fields, waits for the answer and deletes it. The two
 * methods are tied together by object names: children are named in one and looked up in the other.
 * The box's accepted or rejected signal leads to OnAccepted or OnRejected, which choose the signal
 * for listeners. Events run while the box waits, so the widget or the box may vanish before
 * ShowMsgBox returns.
 */
#include "loom/widgets/windows/MessageBoxWidget.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/windows/BannerWidget.h"
#include "loom/widgets/windows/FramelessWindow.h"

namespace {
// Nothing else here refers to this object. Its effect comes from its constructor, which runs
// during static initialisation and receives the class name as text.
WidgetCreator<MessageBoxWidget> s_creator("MessageBoxWidget");

// Looks the text up in the "msgBox" translation context. Without a matching translation Qt returns
// the English source text, so the result is still usable.
QString Tr(const char* text) { return QCoreApplication::translate("msgBox", text); }

// The object name is not decoration: ShowMsgBox finds the children by it, and style sheets can
// select by it.
template <class T>
T* Named(QWidget* parent, const char* name) {
  auto* made = new T(parent);
  made->setObjectName(QString::fromLatin1(name));
  return made;
}
}  // namespace

// A maximum of 0 by 0 clamps later resizes, so the widget takes up no area in its form whatever a
// layout offers.
MessageBoxWidget::MessageBoxWidget(QWidget* parent) : QWidget(parent) {
  setMinimumSize(0, 0);
  setMaximumSize(0, 0);
}

void MessageBoxWidget::KeepZeroSize() { resize(0, 0); }

// Like the setters below, this changes a stored field and not an open box. The new value shows the
// next time ShowMsgBox builds one.
void MessageBoxWidget::setStatusIcon(const QPixmap& icon) {
  m_statusIcon = icon;
  KeepZeroSize();
}
void MessageBoxWidget::SetTitle(const QString& title) {
  m_title = title;
  KeepZeroSize();
}
void MessageBoxWidget::SetDescription(const QString& description) {
  m_description = description;
  KeepZeroSize();
}
void MessageBoxWidget::SetStatusIconVisible(bool visible) {
  m_statusIconVisible = visible;
  KeepZeroSize();
}

void MessageBoxWidget::BuildTemplate(RoundWindowWidget* box) {
  if (box->objectName().isEmpty()) box->setObjectName(QStringLiteral("msgBox"));
  box->resize(470, 252);
  // The heights add up: 12 margin, 24 title bar, 204 content minimum and 12 margin make 252. In
  // width the content asks for 441 + 24 = 465, so the 470 here decides. Change these numbers
  // together.
  box->setMinimumSize(470, 252);
  box->SetFadeEffectEnabled(false);
  box->SetWinShadowEnabled(true);
  box->setMarginTop(12);
  box->setMarginBottom(12);
  box->setMarginLeft(12);
  box->setMarginRight(12);
  box->setWindowTitle(Tr("Message Box"));
  // A name starting with a tilde cannot be a declared Q_PROPERTY, so Qt stores it as a dynamic
  // property. That alone alters nothing on screen; readers must look it up by exactly this name.
  box->setProperty("~windowTitle", QString());
  box->setProperty("_visible", QStringLiteral("show_msgbox_dlg"));

  auto* save = new QAction(box);
  save->setObjectName(QStringLiteral("save"));
  save->setText(Tr("save"));
  save->setToolTip(Tr("savelistviewwidget"));

  auto* column = new QVBoxLayout(box);
  column->setObjectName(QStringLiteral("verticalLayout"));
  column->setSpacing(0);
  column->setContentsMargins(12, 12, 12, 12);

  auto* titleBar = Named<BannerWidget>(box, "titleBar");
  titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  titleBar->setFixedHeight(24);
  QPalette palette = titleBar->palette();
  palette.setColor(QPalette::Active, QPalette::Window, QColor(99, 124, 213));
  palette.setColor(QPalette::Inactive, QPalette::Window, QColor(203, 211, 241));
  palette.setColor(QPalette::Disabled, QPalette::Window, QColor(209, 209, 209));
  titleBar->setPalette(palette);
  titleBar->setShadowColor(QColor(0, 0, 0, 60));
  titleBar->setShadowWidth(6);
  titleBar->setShadows(BannerWidget::BottomShadow);
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setObjectName(QStringLiteral("horizontalLayout"));
  titleRow->setSpacing(8);
  titleRow->setContentsMargins(8, 0, 8, 0);
  auto* icon = Named<QLabel>(titleBar, "titleBarIcon");
  icon->setFixedSize(16, 16);
  icon->setPixmap(QPixmap(QStringLiteral("../pics/Norvane.ico")));
  icon->setScaledContents(true);
  icon->setText(QString());
  titleRow->addWidget(icon);
  auto* caption = Named<SmartLabel>(titleBar, "titleBarCaption");
  QFont font(QStringLiteral("Arial"), 9);
  font.setWeight(QFont::Normal);
  caption->setFont(font);
  caption->setShadowText(true);
  caption->setShadowLeftMargin(-1);
  caption->setShadowTopMargin(1);
  caption->setFullText(Tr("Message Box"));
  caption->setProperty("~text", QString());
  titleRow->addWidget(caption);
  // The expanding spacer takes the spare width and so pushes the close button to the right edge.
  // The layout owns the item once it is added.
  titleRow->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // Created without a parent, since titleBar already has titleRow as its layout. The later
  // addLayout call takes ownership.
  auto* closeColumn = new QVBoxLayout();
  closeColumn->setObjectName(QStringLiteral("verticalLayout_3"));
  closeColumn->setSpacing(0);
  auto* closeRow = new QHBoxLayout();
  closeRow->setObjectName(QStringLiteral("horizontalLayout_21"));
  closeRow->setSpacing(0);
  auto* close = Named<QPushButton>(titleBar, "titleBarMsgBoxButtonClose");
  close->setEnabled(true);
  close->setFixedSize(43, 17);
  // Keeps clicks and the Tab key from moving keyboard focus to this button.
  close->setFocusPolicy(Qt::NoFocus);
  close->setLayoutDirection(Qt::LeftToRight);
  close->setIconSize(QSize(20, 20));
  close->setDefault(false);
  close->setFlat(false);
  close->setToolTip(Tr("Close window"));
  close->setText(QString());
  close->setProperty("styleName", QStringLiteral("titleBarButtonWin"));
  close->setProperty("~visible", QStringLiteral("@System\\OS:os=\"Win\""));
  close->setProperty("~toolTip", QStringLiteral("@localization:loctext_7c1f0a9e3b5d4e2f8a6c0d1e2f3a4b5c"));
  closeRow->addWidget(close);
  closeColumn->addLayout(closeRow);
  // The button is 17 high in a bar of 24; this spacer takes the remaining 7 below it and holds it
  // at the top.
  closeColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  titleRow->addLayout(closeColumn);
  column->addWidget(titleBar);

  auto* content = Named<QFrame>(box, "contentArea");
  content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  content->setMinimumSize(441, 204);
  content->setFrameShape(QFrame::NoFrame);
  content->setFrameShadow(QFrame::Plain);
  content->setProperty("styleName", QStringLiteral("plainDialogBackground"));
  // The box's window is translucent around its rounded body: a product whose
  // style sheet does not style this name still gets a readable, opaque body.
  content->setAutoFillBackground(true);
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setObjectName(QStringLiteral("verticalLayout_2"));
  contentColumn->setSpacing(8);
  contentColumn->setContentsMargins(16, 16, 16, 8);

  auto* page = Named<QFrame>(content, "page");
  page->setProperty("styleName", QStringLiteral("pageFrame"));
  auto* grid = new QGridLayout(page);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(8);
  // Column 1 holds the texts and is the only one with a stretch, so extra width goes to them and
  // not to the icon.
  grid->setColumnStretch(1, 1);
  auto* pageIcon = Named<QLabel>(page, "pageIcon");
  pageIcon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  pageIcon->setMinimumSize(32, 32);
  pageIcon->setPixmap(QPixmap(QStringLiteral(":/status/status-warning-32.png")));
  pageIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pageIcon->setText(QString());
  grid->addWidget(pageIcon, 0, 0, 4, 1);
  auto* textColumn = new QVBoxLayout();
  textColumn->setObjectName(QStringLiteral("textLayout"));
  textColumn->setSpacing(8);
  auto* pageTitle = Named<QLabel>(page, "pageTitle");
  QSizePolicy titlePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  titlePolicy.setHorizontalStretch(1);
  pageTitle->setSizePolicy(titlePolicy);
  pageTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pageTitle->setText(Tr("Title"));
  pageTitle->setProperty("styleName", QStringLiteral("MessageBoxTitle"));
  pageTitle->setProperty("~text", QString());
  textColumn->addWidget(pageTitle);
  auto* pageSubTitle = Named<QLabel>(page, "pageSubTitle");
  QSizePolicy subPolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  subPolicy.setHorizontalStretch(1);
  subPolicy.setVerticalStretch(1);
  pageSubTitle->setSizePolicy(subPolicy);
  pageSubTitle->setLineWidth(1);
  // Qt guesses the format from the content: a description that looks like markup is laid out as
  // rich text, other text is shown as it is.
  pageSubTitle->setTextFormat(Qt::AutoText);
  pageSubTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pageSubTitle->setWordWrap(true);
  pageSubTitle->setText(Tr("Description"));
  pageSubTitle->setProperty("~text", QString());
  textColumn->addWidget(pageSubTitle);
  grid->addLayout(textColumn, 0, 1, 4, 1);
  contentColumn->addWidget(page);

  auto* buttonsFrame = Named<QFrame>(content, "buttonsFrame");
  // With the content at its minimum of 204, margins of 16 + 8, spacing of 8 and at most 30 here
  // leave at least 142 for the page.
  buttonsFrame->setMaximumHeight(30);
  buttonsFrame->setFrameShape(QFrame::NoFrame);
  buttonsFrame->setFrameShadow(QFrame::Plain);
  auto* buttonsRow = new QHBoxLayout(buttonsFrame);
  buttonsRow->setObjectName(QStringLiteral("horizontalLayout_2"));
  buttonsRow->setSpacing(8);
  buttonsRow->setContentsMargins(0, 0, 0, 0);
  buttonsRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  auto* ok = Named<QPushButton>(buttonsFrame, "okButton");
  ok->setText(Tr("OK"));
  buttonsRow->addWidget(ok);
  auto* cancel = Named<QPushButton>(buttonsFrame, "cancelButton");
  cancel->setText(Tr("Cancel"));
  buttonsRow->addWidget(cancel);
  contentColumn->addWidget(buttonsFrame);
  column->addWidget(content);
  // Matches slots to children by object name, so it has to come after the children exist and are
  // named.
  QMetaObject::connectSlotsByName(box);
}

void MessageBoxWidget::SetTriggerShow(int value) {
  // A trigger written from another thread opens the box on the widget's own thread.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, value] { SetTriggerShow(value); }, Qt::QueuedConnection);
    return;
  }
  // Opening depends on a change, not on the value itself. After 1 has been handled, another 1 does
  // nothing, while 2 opens a box or raises the one this method already has open. The value counts
  // as used even if the widget is disabled, so enabling it later needs a different number to open
  // the box.
  if (value == m_triggerShow) return;
  m_triggerShow = value;
  if (m_showing) {
    emit RaiseMsgBox();
    return;
  }
  m_showing = true;
  // Listeners can delete the widget while the box waits. The guarded pointer then becomes null,
  // and the flag is not written into freed memory.
  QPointer<MessageBoxWidget> self(this);
  ShowMsgBox();
  if (self) m_showing = false;
}

void MessageBoxWidget::ShowMsgBox() {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, &MessageBoxWidget::ShowMsgBox, Qt::QueuedConnection);
    return;
  }
  if (!m_enabled) {
    emit OnNotEnabled();
    return;
  }
  // The widget may go while the box waits (a form reloaded under it), and the
  // box with it when it is the widget's child: the box is held by a guarded
  // pointer, and nothing of the widget is touched after the loop.
  QPointer<RoundWindowWidget> box = new RoundWindowWidget(m_alignToDesktop ? nullptr : this);
  box->SetAlignToParent(true);
  BuildTemplate(box);
  box->setStyle(QApplication::style());

  // findChild returns null for an unknown name, and the results are used without a check. Renaming
  // a child in BuildTemplate means renaming it here as well.
  auto* ok = box->findChild<QPushButton*>(QStringLiteral("okButton"));
  auto* cancel = box->findChild<QPushButton*>(QStringLiteral("cancelButton"));
  auto* close = box->findChild<QPushButton*>(QStringLiteral("titleBarMsgBoxButtonClose"));
  auto* pageTitle = box->findChild<QLabel*>(QStringLiteral("pageTitle"));
  auto* pageSubTitle = box->findChild<QLabel*>(QStringLiteral("pageSubTitle"));
  auto* pageIcon = box->findChild<QLabel*>(QStringLiteral("pageIcon"));
  auto* caption = box->findChild<SmartLabel*>(QStringLiteral("titleBarCaption"));
  auto* titleIcon = box->findChild<QLabel*>(QStringLiteral("titleBarIcon"));

  connect(this, &MessageBoxWidget::RaiseMsgBox, box, &QWidget::raise);
  connect(ok, &QPushButton::clicked, box, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, box, &QDialog::reject);
  // Escape in a QDialog also ends in reject, so closing, cancelling and Escape all give the same
  // answer.
  connect(close, &QPushButton::clicked, box, &QDialog::reject);
  connect(box, &QDialog::accepted, this, &MessageBoxWidget::OnAccepted);
  connect(box, &QDialog::rejected, this, &MessageBoxWidget::OnRejected);

  // A child hidden explicitly stays hidden when the box is shown, and the layout gives it no
  // space.
  if (m_title.isEmpty()) {
    pageTitle->hide();
  } else {
    pageTitle->setText(m_title);
    pageTitle->adjustSize();
  }
  if (m_buttons == YesNo) {
    ok->setText(m_yesText);
    cancel->setText(m_noText);
  } else {
    ok->setText(m_okText);
    cancel->setText(m_cancelText);
  }
  // Replaces the placeholder picture from BuildTemplate, even when no status icon has been set.
  pageIcon->setPixmap(m_statusIcon);
  pageTitle->setText(m_title);
  pageTitle->adjustSize();
  pageSubTitle->setText(m_description);
  pageSubTitle->adjustSize();
  if (!m_windowTitle.isEmpty()) {
    box->setWindowTitle(m_windowTitle);
    caption->setFullText(m_windowTitle);
  }
  titleIcon->setPixmap(m_windowIcon);
  // Hiding the button does not remove the negative answer: with Ok alone, the close button still
  // rejects the box and OnCancel is emitted.
  if (m_buttons == Ok) cancel->hide();
  if (m_statusIconVisible)
    pageIcon->adjustSize();
  else
    pageIcon->hide();
  // Modality has to be set before the window is shown, because Qt does not apply a change to a
  // visible window.
  box->setModal(true);
  // Runs after the texts and hidden children are settled, so the size fits them. A short message
  // still gets the 470 by 252 minimum.
  box->adjustSize();
  // Changing window flags hides a visible widget, so this must stay ahead of show.
  if (m_forceTopMost) box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);

  box->show();
  // Lets the box appear and pending events run before the wait starts. The loop ends early if one
  // of those events destroys the box.
  for (int i = 0; i < 10 && box; ++i) QCoreApplication::processEvents();
  // An answer given while the events above ran has closed the box already:
  // exec would show it again and wait for a second answer.
  if (box && box->isVisible()) box->exec();
  // Whatever went meanwhile is not touched again.
  delete box.data();
}

// Runs while the box is still finishing, before exec returns. m_buttons is read at this moment, so
// the signal follows the current setting: YesNo gives OnYes, the others OnOK.
void MessageBoxWidget::OnAccepted() {
  if (m_buttons == YesNo)
    emit OnYes();
  else
    emit OnOK();
}

void MessageBoxWidget::OnRejected() {
  if (m_buttons == YesNo)
    emit OnNo();
  else
    emit OnCancel();
}
