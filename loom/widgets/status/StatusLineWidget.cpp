/*
 * Lays out a single row of picture, text, link and a right-hand area, and maps the widget's
 * properties onto those child widgets. Most getters read straight from the child, but the text and
 * the link text are kept in members, and a change to either link property goes through
 * updateTextAndStatus, which rebuilds the link markup. setHasSwitch rearranges the right-hand area
 * for a status text alone or a status text next to a switch. Link clicks and switch changes are
 * passed on as the widget's own signals, and setVisible reports its argument to listeners.
 */
#include "loom/widgets/status/StatusLineWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

#include "loom/widgets/labels/LinkLabel.h"
#include "loom/widgets/labels/OnOffSwitchWidget.h"
#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<StatusLineWidget> s_creator("StatusLineWidget");
}

// The child widgets are owned by the line through their Qt parents, and the spacer by its layout,
// so this struct can be deleted without touching them.
struct StatusLineWidget::Form {
  QHBoxLayout* horizontalLayout;
  QLabel* pixmap;
  QLabel* text;
  LinkLabel* linklabel;
  QWidget* switchContainer;
  QHBoxLayout* horizontalLayout_2;
  SmartLabel* status;
  QSpacerItem* spacer;
  OnOffSwitchWidget* stateSwitch;

  void setupUi(QFrame* line) {
    if (line->objectName().isEmpty()) line->setObjectName(QStringLiteral("StatusLine"));
    line->resize(469, 16);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setVerticalStretch(1);
    line->setSizePolicy(policy);
    line->setMinimumSize(0, 0);
    line->setMaximumSize(16777215, 45);
    line->setFrameShape(QFrame::NoFrame);
    line->setFrameShadow(QFrame::Raised);
    horizontalLayout = new QHBoxLayout(line);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(8);
    horizontalLayout->setContentsMargins(8, 0, 8, 0);

    pixmap = new QLabel(line);
    pixmap->setObjectName(QStringLiteral("pixmap"));
    pixmap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    pixmap->setMaximumSize(16, 16);
    pixmap->setPixmap(QPixmap(QStringLiteral(":/status/status-error-16.png")));
    horizontalLayout->addWidget(pixmap);

    text = new QLabel(line);
    text->setObjectName(QStringLiteral("text"));
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text->setMinimumSize(0, 0);
    text->setProperty("styleName", QStringLiteral("CaptionName"));
    horizontalLayout->addWidget(text);

    linklabel = new LinkLabel(line);
    linklabel->setObjectName(QStringLiteral("linklabel"));
    QSizePolicy linkPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    linkPolicy.setVerticalStretch(1);
    linklabel->setSizePolicy(linkPolicy);
    linklabel->setMinimumSize(0, 0);
    horizontalLayout->addWidget(linklabel);

    switchContainer = new QWidget(line);
    switchContainer->setObjectName(QStringLiteral("switchContainer"));
    switchContainer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The right-hand area starts out exactly 140 wide, so status texts of lines stacked above each
    // other begin at the same place. setHasSwitch later loosens the minimum but leaves the maximum
    // at 140.
    switchContainer->setMinimumSize(140, 0);
    switchContainer->setMaximumSize(140, 16777215);
    horizontalLayout_2 = new QHBoxLayout(switchContainer);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    status = new SmartLabel(switchContainer);
    status->setObjectName(QStringLiteral("status"));
    status->setEnabled(true);
    status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    status->setMinimumSize(0, 0);
    status->setMaximumSize(16777215, 16777215);
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalLayout_2->addWidget(status);
    spacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(spacer);
    stateSwitch = new OnOffSwitchWidget(switchContainer);
    stateSwitch->setObjectName(QStringLiteral("stateSwitch"));
    stateSwitch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    stateSwitch->setFixedSize(40, 14);
    horizontalLayout_2->addWidget(stateSwitch);
    horizontalLayout->addWidget(switchContainer);

    line->setWindowTitle(QCoreApplication::translate("StatusLine", "Frame"));
    pixmap->setText(QString());
    text->setText(QCoreApplication::translate("StatusLine", "Very long text"));
    linklabel->setText(QString());
    status->setText(QCoreApplication::translate("StatusLine", "status"));
    QMetaObject::connectSlotsByName(line);
  }
};

StatusLineWidget::StatusLineWidget(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags), ui(new Form) {
  ui->setupUi(this);
  // Takes over the label's initial text so that text() and the label agree before the first
  // setText.
  m_text = ui->text->text();
  // Without this explicit hide the switch would appear together with the line although m_hasSwitch
  // starts as false.
  ui->stateSwitch->setVisible(m_hasSwitch);
  // Both connections join signal to signal, so no slot is needed to relay them.
  connect(ui->linklabel, &LinkLabel::clicked, this, &StatusLineWidget::clickedLink);
  connect(ui->stateSwitch, &OnOffSwitchWidget::StateChanged, this, &StatusLineWidget::StateChanged);
}

StatusLineWidget::~StatusLineWidget() { delete ui; }

QPixmap StatusLineWidget::pixmap() const { return ui->pixmap->pixmap(); }
void StatusLineWidget::setPixmap(const QPixmap& pixmap) { ui->pixmap->setPixmap(pixmap); }

QString StatusLineWidget::text() const { return m_text; }
void StatusLineWidget::setText(const QString& text) {
  m_text = text;
  ui->text->setText(text);
}

QString StatusLineWidget::status() const { return ui->status->text(); }
void StatusLineWidget::setStatus(const QString& status) { ui->status->setText(status); }

// Returns the plain text from the member because the label itself holds that text wrapped in
// brackets and markup.
QString StatusLineWidget::linkLabel() const { return m_linkText; }
void StatusLineWidget::setLinkLabel(const QString& text) {
  m_linkText = text;
  updateTextAndStatus();
}

bool StatusLineWidget::linkEnabled() const { return m_linkEnabled; }
void StatusLineWidget::setLinkEnabled(bool on) {
  m_linkEnabled = on;
  updateTextAndStatus();
}

// Rebuilds the link label from m_linkText and m_linkEnabled, so the two setters may be called in
// any order. The text "Details" becomes "(<a href>Details</a>)" when enabled and
// "(<u>Details</u>)" when disabled, which keeps the underline but has no anchor. An empty text
// clears the label, brackets included. The method can be const because it changes the child widget
// and no member.
void StatusLineWidget::updateTextAndStatus() const {
  if (m_linkText.isEmpty())
    ui->linklabel->setText(QString());
  else if (m_linkEnabled)
    ui->linklabel->setText(QStringLiteral("(<a href>%1</a>)").arg(m_linkText));
  else
    ui->linklabel->setText(QStringLiteral("(<u>%1</u>)").arg(m_linkText));
  ui->linklabel->setEnabled(m_linkEnabled);
}

bool StatusLineWidget::hasSwitch() const { return m_hasSwitch; }

void StatusLineWidget::setHasSwitch(bool on) {
  m_hasSwitch = on;
  ui->stateSwitch->setVisible(on);
  QSizePolicy policy = ui->switchContainer->sizePolicy();
  if (on) {
    // The alignment is saved on the first switch-on only. With calls on, on, off, the second call
    // would otherwise save the right alignment set just below, and off could not bring back the
    // original left one.
    if (!m_savedAlignment) m_savedAlignment = ui->status->alignment();
    ui->status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    ui->switchContainer->setSizePolicy(policy);
    // With a minimum of 0 the area may shrink to the status text and the switch, still capped at
    // 140.
    ui->switchContainer->setMinimumWidth(0);
    // Eight pixels between the status text and the switch.
    ui->spacer->changeSize(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  } else {
    // Nothing has been saved if the switch was never turned on, and the label then keeps the
    // alignment it has.
    if (m_savedAlignment) ui->status->setAlignment(m_savedAlignment);
    policy.setHorizontalPolicy(QSizePolicy::Fixed);
    ui->switchContainer->setSizePolicy(policy);
    // Minimum equals maximum again, which brings back the fixed width of 140.
    ui->switchContainer->setMinimumWidth(ui->switchContainer->maximumWidth());
    ui->spacer->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
  }
  // Changing a spacer's size does not tell its layout, so the cached geometry has to be dropped by
  // hand.
  ui->horizontalLayout_2->invalidate();
}

QString StatusLineWidget::switchState() const { return ui->stateSwitch->GetState(); }
void StatusLineWidget::setSwitchState(const QString& state) { ui->stateSwitch->SetState(state); }

bool StatusLineWidget::switchEnabled() const { return ui->stateSwitch->isEnabled(); }
void StatusLineWidget::setSwitchEnabled(bool on) { ui->stateSwitch->setEnabled(on); }

// The signal carries the requested state, not isVisible(), and is sent on each call even if
// nothing changed. StatusItemContainer relies on this: a line inside a hidden group can still
// report true and so bring the group up.
void StatusLineWidget::setVisible(bool visible) {
  QFrame::setVisible(visible);
  emit VisibilityChanged(visible);
}

// Takes the larger width and the larger height separately: hints of 16x16 and 90x14 give 90x16.
// Link, status and switch do not count, so a parent layout may squeeze the line below the room
// they need.
QSize StatusLineWidget::minimumSizeHint() const {
  return ui->pixmap->minimumSizeHint().expandedTo(ui->text->minimumSizeHint());
}
