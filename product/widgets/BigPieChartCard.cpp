/*
 * Builds a card with a pie chart on top and its texts below, and forwards the chart's settings to
 * the chart. SetupUi creates the widgets and layouts once, the constructor then puts the card in
 * its plain state without status or shield, and later setters only change what is already there.
 * The texts live in the labels and the colours and values in the chart, so the card has no copy
 * that could go stale. The title row has two arrangements, and setHasShield switches between them
 * by resizing the spacers on both sides.
 */
#include "product/widgets/BigPieChartCard.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/labels/SmartLabel.h"
#include "product/widgets/PieChart.h"

// SetupUi has to come first, as the lines after it use the widgets it creates. The status label
// stays hidden until SetStatus gets a text that is not empty. The last call names the base class
// because hiding the shield and arranging the title, which this class's own override would do, is
// already done.
BigPieChartCard::BigPieChartCard(QWidget* parent, Qt::WindowFlags flags) : BaseCardWidget(parent, flags) {
  SetupUi();
  loc_status->hide();
  shieldContainer->hide();
  LayoutTitleWithoutShield();
  BaseCardWidget::setHasShield(false);
}

// Nothing is deleted by hand: the widgets belong to the card through their Qt parents, and the
// nested layouts and spacers belong to the layouts they were added to.
BigPieChartCard::~BigPieChartCard() = default;

void BigPieChartCard::SetupUi() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("BigPieChartCardTemplate"));
  resize(152, 208);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setMinimumSize(0, 0);
  setMaximumSize(16777215, 16777215);

  verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(8, 24, 8, 8);

  // Made without a parent; addLayout below hands it over to verticalLayout. The two equal
  // expanding spacers share the spare width and so keep the chart, fixed at 88 by 88, in the
  // middle.
  layoutIcon = new QHBoxLayout();
  layoutIcon->setObjectName(QStringLiteral("layoutIcon"));
  layoutIcon->addItem(new QSpacerItem(0, 8, QSizePolicy::Expanding, QSizePolicy::Minimum));
  piechart = new PieChart(this);
  piechart->setObjectName(QStringLiteral("piechart"));
  piechart->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  piechart->setMinimumSize(88, 88);
  piechart->setMaximumSize(88, 88);
  layoutIcon->addWidget(piechart);
  layoutIcon->addItem(new QSpacerItem(0, 8, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout->addLayout(layoutIcon);

  verticalLayout->addItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Fixed));

  layoutTitle = new QHBoxLayout();
  layoutTitle->setObjectName(QStringLiteral("layoutTitle"));
  layoutTitle->setSpacing(2);
  {
    // Only the top margin is set to 0. The other three are read first and written back, so they
    // keep the values the style gives. The arrow's layout below does the same with a top margin of
    // 4.
    int l = 0, t = 0, r = 0, b = 0;
    layoutTitle->getContentsMargins(&l, &t, &r, &b);
    layoutTitle->setContentsMargins(l, 0, r, b);
  }
  // Both title spacers are kept in members because the shield switch changes their sizes later.
  titleSpacerLeft = new QSpacerItem(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
  layoutTitle->addItem(titleSpacerLeft);

  // The shield sits in a container of its own, so hiding that one widget takes the icon and its 16
  // pixels out of the row.
  shieldContainer = new QWidget(this);
  shieldContainer->setObjectName(QStringLiteral("shieldContainer"));
  shieldContainer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  shieldContainer->setFixedSize(16, 16);
  shieldLayout = new QVBoxLayout(shieldContainer);
  shieldLayout->setObjectName(QStringLiteral("shieldLayout_2"));
  shieldLayout->setSpacing(0);
  shieldLayout->setContentsMargins(0, 0, 3, 0);
  shieldIcon = new QLabel(shieldContainer);
  shieldIcon->setObjectName(QStringLiteral("shieldIcon"));
  shieldIcon->setFixedSize(16, 16);
  // setHasShield checks this pixmap: if the resource did not load, it is null and the title keeps
  // the arrangement without a shield.
  shieldIcon->setPixmap(QPixmap(QStringLiteral(":/widgets/icon-shield-uac-16")));
  shieldIcon->setAlignment(Qt::AlignRight | Qt::AlignTop);
  shieldIcon->setMargin(0);
  shieldLayout->addWidget(shieldIcon);
  layoutTitle->addWidget(shieldContainer);

  loc_label = new SmartLabel(this);
  loc_label->setObjectName(QStringLiteral("loc_label"));
  loc_label->setAlignment(Qt::AlignCenter);
  loc_label->setWordWrap(false);
  layoutTitle->addWidget(loc_label);

  titleSpacerRight = new QSpacerItem(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
  layoutTitle->addItem(titleSpacerRight);

  verticalLayoutRight = new QVBoxLayout();
  verticalLayoutRight->setObjectName(QStringLiteral("verticalLayoutRight"));
  verticalLayoutRight->setSpacing(0);
  {
    int l = 0, t = 0, r = 0, b = 0;
    verticalLayoutRight->getContentsMargins(&l, &t, &r, &b);
    verticalLayoutRight->setContentsMargins(l, 4, r, b);
  }
  arrowIcon = new QLabel(this);
  arrowIcon->setObjectName(QStringLiteral("arrowIcon"));
  arrowIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  arrowIcon->setMinimumSize(6, 0);
  arrowIcon->setMaximumSize(6, 16777215);
  arrowIcon->setPixmap(QPixmap(QStringLiteral(":/widgets/card_right_arrow")));
  arrowIcon->setAlignment(Qt::AlignCenter);
  verticalLayoutRight->addWidget(arrowIcon);
  layoutTitle->addLayout(verticalLayoutRight);
  verticalLayout->addLayout(layoutTitle);

  loc_status = new SmartLabel(this);
  loc_status->setObjectName(QStringLiteral("loc_status"));
  loc_status->setAlignment(Qt::AlignCenter);
  verticalLayout->addWidget(loc_status);

  verticalLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

  descriptionContainer = new QWidget(this);
  descriptionContainer->setObjectName(QStringLiteral("descriptionContainer"));
  descriptionContainer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  // Keeps 34 pixels of height for the description even while its text is empty, so the card does
  // not collapse at the bottom.
  descriptionContainer->setMinimumSize(0, 34);
  verticalLayout3 = new QVBoxLayout(descriptionContainer);
  verticalLayout3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout3->setSpacing(0);
  verticalLayout3->setContentsMargins(0, 0, 0, 0);
  // This spacer and its twin after the label share the spare height evenly, which centres the
  // description in its container.
  verticalLayout3->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  loc_description = new SmartLabel(descriptionContainer);
  loc_description->setObjectName(QStringLiteral("loc_description"));
  loc_description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  loc_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  loc_description->setWordWrap(true);
  loc_description->setWordWrapLines(2);
  verticalLayout3->addWidget(loc_description);
  verticalLayout3->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  verticalLayout->addWidget(descriptionContainer);

  RetranslateUi();
  // Looks up the children by object name, so it can only run once they are all created and named.
  QMetaObject::connectSlotsByName(this);
}

// Puts placeholder texts into the title and the description; the status gets none. Called again
// after SetLabel or SetDescription, it would write the placeholders to the labels once more while
// the accessible texts stay as they were.
void BigPieChartCard::RetranslateUi() {
  setWindowTitle(QCoreApplication::translate("BigPieChartCardTemplate", "Form"));
  loc_label->setProperty("text", QCoreApplication::translate("BigPieChartCardTemplate", "Name in one line"));
  loc_description->setProperty(
      "text", QCoreApplication::translate("BigPieChartCardTemplate", "Description can be at least 2 lines long"));
}

QString BigPieChartCard::GetLabel() const { return loc_label->fullText(); }

// The card is the widget that assistive tools see as a unit, so it carries the title as its
// accessible name too; setting the label directly would leave that name behind.
void BigPieChartCard::SetLabel(const QString& text) {
  loc_label->setFullText(text);
  setAccessibleName(text);
}

QString BigPieChartCard::GetDescription() const { return loc_description->fullText(); }

void BigPieChartCard::SetDescription(const QString& text) {
  loc_description->setFullText(text);
  setAccessibleDescription(text);
}

QString BigPieChartCard::GetStatus() const { return loc_status->fullText(); }

void BigPieChartCard::SetStatus(const QString& text) {
  loc_status->setFullText(text);
  // A hidden widget takes no room in a layout, so an empty status closes the gap between title and
  // description instead of leaving a blank line.
  loc_status->setVisible(!text.isEmpty());
  setAccessibleDescription(text);
}

// The label expands here and centres its text within its own width. The left spacer's 6 pixels
// match the width of the arrow at the other end, so the right spacer can start from 0.
void BigPieChartCard::LayoutTitleWithoutShield() {
  loc_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  titleSpacerLeft->changeSize(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
  titleSpacerRight->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A layout caches its items' sizes and does not notice changeSize on a spacer; without this call
  // the old widths would stay in use.
  layoutTitle->invalidate();
}

// Shows the shield only if its picture loaded; with a null pixmap the title is laid out as if
// there were no shield. The base class is told the requested value in either case.
void BigPieChartCard::setHasShield(bool on) {
  const QPixmap shield = shieldIcon->pixmap();
  if (on && !shield.isNull()) {
    shieldContainer->show();
    // With Preferred the label stays near the width of its text and the expanding spacers take the
    // rest, so the shield stands right beside the title instead of at the far left.
    loc_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Spacing aside, the sides start out equal: 6 for this spacer plus 16 for the shield makes 22
    // on the left, and 16 for the right spacer plus 6 for the arrow makes 22 on the right.
    titleSpacerLeft->changeSize(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
    // The right spacer balances the shield, so the title stays centred.
    titleSpacerRight->changeSize(16, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layoutTitle->invalidate();
  } else {
    if (!on) shieldContainer->hide();
    LayoutTitleWithoutShield();
  }
  BaseCardWidget::setHasShield(on);
}

// From here on the accessors pass straight through to the chart, which SetupUi creates before
// anyone can call them.
double BigPieChartCard::glowSize() const { return piechart->glowSize(); }
void BigPieChartCard::setGlowSize(double v) { piechart->setGlowSize(v); }
double BigPieChartCard::disabledSaturationFactor() const { return piechart->disabledSaturationFactor(); }
void BigPieChartCard::setDisabledSaturationFactor(double v) { piechart->setDisabledSaturationFactor(v); }
int BigPieChartCard::disabledAlpha() const { return piechart->disabledAlpha(); }
void BigPieChartCard::setDisabledAlpha(int v) { piechart->setDisabledAlpha(v); }
double BigPieChartCard::gradientSaturationFactor() const { return piechart->gradientSaturationFactor(); }
void BigPieChartCard::setGradientSaturationFactor(double v) { piechart->setGradientSaturationFactor(v); }
int BigPieChartCard::gradientAlpha() const { return piechart->gradientAlpha(); }
void BigPieChartCard::setGradientAlpha(int v) { piechart->setGradientAlpha(v); }
QColor BigPieChartCard::emptyColor() const { return piechart->emptyColor(); }
void BigPieChartCard::setEmptyColor(const QColor& c) { piechart->setEmptyColor(c); }
QColor BigPieChartCard::glowColor() const { return piechart->glowColor(); }
void BigPieChartCard::setGlowColor(const QColor& c) { piechart->setGlowColor(c); }
bool BigPieChartCard::outline() const { return piechart->outline(); }
void BigPieChartCard::setOutline(bool on) { piechart->setOutline(on); }
// The index is handed on without a range check here; the public accessors in the header pass only
// 0 to 9.
QColor BigPieChartCard::ColorOf(int index) const { return piechart->GetColor(index); }
void BigPieChartCard::SetColorOf(int index, const QColor& color) { piechart->SetColor(index, color); }
double BigPieChartCard::ValueOf(int index) const { return piechart->GetValue(index); }
void BigPieChartCard::SetValueOf(int index, double value) { piechart->SetValue(index, value); }
