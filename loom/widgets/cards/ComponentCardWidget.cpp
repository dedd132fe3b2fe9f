/*
 * Builds a vertical card from a large icon, a title row with an optional shield and a right arrow,
 * a status line and a description. Form creates the widgets and layouts once, in the constructor,
 * which then puts the card into its starting state with no status and no shield. After that the
 * setters write straight into the labels and the getters read them back, so the card keeps no
 * second copy of its contents. setHasShield also rearranges the title row, because the title has
 * to look centred with and without the shield.
 */
#include "loom/widgets/cards/ComponentCardWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
// Hands the class to WidgetCreator under its name during static initialization. No card may be
// built at that moment, because a QWidget needs an existing QApplication.
WidgetCreator<ComponentCardWidget> s_creator("ComponentCardWidget");
}

// Holds plain pointers to objects owned by the card's Qt parent-child tree and its layouts. They
// are uninitialized after new Form, so setupUi has to run before any other use.
struct ComponentCardWidget::Form {
  QVBoxLayout* verticalLayout;
  QHBoxLayout* layoutIcon;
  QLabel* icon;
  QHBoxLayout* layoutTitle;
  QSpacerItem* leftTitleSpacer;
  QWidget* shieldContainer;
  QVBoxLayout* shieldLayout_2;
  QLabel* shieldIcon;
  SmartLabel* loc_label;
  QSpacerItem* rightTitleSpacer;
  QVBoxLayout* verticalLayoutRight;
  QLabel* arrowIcon;
  SmartLabel* loc_status;
  QWidget* descriptionContainer;
  QVBoxLayout* verticalLayout_3;
  SmartLabel* loc_description;

  void setupUi(QWidget* card) {
    if (card->objectName().isEmpty()) card->setObjectName(QStringLiteral("BigCard"));
    card->resize(152, 208);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    card->setMinimumSize(0, 0);
    card->setMaximumSize(16777215, 16777215);
    verticalLayout = new QVBoxLayout(card);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(8, 24, 8, 8);

    layoutIcon = new QHBoxLayout();
    layoutIcon->setObjectName(QStringLiteral("layoutIcon"));
    layoutIcon->addItem(new QSpacerItem(0, 8, QSizePolicy::Expanding, QSizePolicy::Minimum));
    icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icon->setFixedSize(88, 88);
    // A pixmap of any size is stretched to fill the 88 by 88 label, without keeping its
    // proportions; a 200 by 100 picture would come out square.
    icon->setScaledContents(true);
    icon->setAlignment(Qt::AlignCenter);
    layoutIcon->addWidget(icon);
    layoutIcon->addItem(new QSpacerItem(0, 8, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(layoutIcon);
    verticalLayout->addItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Fixed));

    layoutTitle = new QHBoxLayout();
    layoutTitle->setObjectName(QStringLiteral("layoutTitle"));
    layoutTitle->setSpacing(2);
    // A margin of -1 leaves that side unset, which gives 0 for a layout nested in another layout.
    layoutTitle->setContentsMargins(-1, 0, -1, -1);
    leftTitleSpacer = new QSpacerItem(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layoutTitle->addItem(leftTitleSpacer);
    shieldContainer = new QWidget(card);
    shieldContainer->setObjectName(QStringLiteral("shieldContainer"));
    shieldContainer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    shieldContainer->setFixedSize(16, 16);
    shieldLayout_2 = new QVBoxLayout(shieldContainer);
    shieldLayout_2->setObjectName(QStringLiteral("shieldLayout_2"));
    shieldLayout_2->setSpacing(0);
    shieldLayout_2->setContentsMargins(0, 0, 3, 0);
    shieldIcon = new QLabel(shieldContainer);
    shieldIcon->setObjectName(QStringLiteral("shieldIcon"));
    shieldIcon->setFixedSize(16, 16);
    shieldIcon->setPixmap(QPixmap(QStringLiteral(":/widgets/icon-shield-uac-16")));
    shieldIcon->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shieldIcon->setMargin(0);
    shieldLayout_2->addWidget(shieldIcon);
    layoutTitle->addWidget(shieldContainer);
    loc_label = new SmartLabel(card);
    loc_label->setObjectName(QStringLiteral("loc_label"));
    loc_label->setAlignment(Qt::AlignCenter);
    loc_label->setWordWrap(false);
    layoutTitle->addWidget(loc_label);
    rightTitleSpacer = new QSpacerItem(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layoutTitle->addItem(rightTitleSpacer);
    verticalLayoutRight = new QVBoxLayout();
    verticalLayoutRight->setObjectName(QStringLiteral("verticalLayoutRight"));
    verticalLayoutRight->setSpacing(0);
    // The top margin of 4 lowers the centred arrow by about 2 pixels against the title text.
    verticalLayoutRight->setContentsMargins(-1, 4, -1, -1);
    arrowIcon = new QLabel(card);
    arrowIcon->setObjectName(QStringLiteral("arrowIcon"));
    arrowIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    arrowIcon->setMinimumSize(6, 0);
    arrowIcon->setMaximumSize(6, 16777215);
    arrowIcon->setPixmap(QPixmap(QStringLiteral(":/widgets/card_right_arrow")));
    arrowIcon->setAlignment(Qt::AlignCenter);
    verticalLayoutRight->addWidget(arrowIcon);
    layoutTitle->addLayout(verticalLayoutRight);
    verticalLayout->addLayout(layoutTitle);

    loc_status = new SmartLabel(card);
    loc_status->setObjectName(QStringLiteral("loc_status"));
    loc_status->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(loc_status);
    verticalLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    descriptionContainer = new QWidget(card);
    descriptionContainer->setObjectName(QStringLiteral("descriptionContainer"));
    descriptionContainer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The minimum height reserves room for the description even while its text is empty. The two
    // expanding spacers inside the container keep a short text vertically centred in it.
    descriptionContainer->setMinimumSize(0, 34);
    verticalLayout_3 = new QVBoxLayout(descriptionContainer);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    verticalLayout_3->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    loc_description = new SmartLabel(descriptionContainer);
    loc_description->setObjectName(QStringLiteral("loc_description"));
    loc_description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    loc_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    loc_description->setWordWrap(true);
    loc_description->setWordWrapLines(2);
    verticalLayout_3->addWidget(loc_description);
    verticalLayout_3->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(descriptionContainer);

    // The first argument of translate is the context under which translations are looked up. It is
    // BigCard, not the class name, and renaming it would lose the existing translations.
    card->setWindowTitle(QCoreApplication::translate("BigCard", "Form"));
    icon->setText(QString());
    // QLabel shows either a text or a pixmap, so a non-empty text here would replace the shield
    // picture set above.
    shieldIcon->setText(QString());
    loc_label->setText(QCoreApplication::translate("BigCard", "Name in one line"));
    arrowIcon->setText(QString());
    loc_description->setText(QCoreApplication::translate("BigCard", "Description can be at least 2 lines long"));
    // Connects slots of the card named on_<object name>_<signal> to its children. It must come
    // last, since it finds the children by the object names given above.
    QMetaObject::connectSlotsByName(card);
  }
};

ComponentCardWidget::ComponentCardWidget(QWidget* parent, Qt::WindowFlags flags)
    : BaseCardWidget(parent, flags), ui(new Form) {
  ui->setupUi(this);
  // The status has no text yet, and an empty line would still take up height. setStatus ties the
  // visibility to the text from here on.
  ui->loc_status->hide();
  ui->shieldContainer->hide();
  ui->loc_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Both spacers get the same values as in the branch of setHasShield without a shield; keep the
  // two places in step.
  ui->leftTitleSpacer->changeSize(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
  ui->rightTitleSpacer->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Calls the base version directly, as the override would just repeat the layout steps done
  // above.
  BaseCardWidget::setHasShield(false);
}

// Frees just the struct of pointers. The widgets are children of the card and are deleted later,
// by the QWidget destructor.
ComponentCardWidget::~ComponentCardWidget() { delete ui; }

// Returns the pixmap as it was set, not the copy scaled for display; it is null if no icon was
// set.
QPixmap ComponentCardWidget::getIcon() const { return ui->icon->pixmap(); }
void ComponentCardWidget::setIcon(const QPixmap& pixmap) { ui->icon->setPixmap(pixmap); }

QString ComponentCardWidget::getLoc_label() const { return ui->loc_label->fullText(); }
void ComponentCardWidget::setLoc_label(const QString& text) {
  ui->loc_label->setFullText(text);
  setAccessibleName(text);
}

QString ComponentCardWidget::getLoc_description() const { return ui->loc_description->fullText(); }
void ComponentCardWidget::setLoc_description(const QString& text) {
  ui->loc_description->setFullText(text);
  setAccessibleDescription(text);
}

QString ComponentCardWidget::getStatus() const { return ui->loc_status->fullText(); }
// An empty text hides the status line, so the layout closes the gap; a later non-empty text brings
// it back.
void ComponentCardWidget::setStatus(const QString& text) {
  ui->loc_status->setVisible(!text.isEmpty());
  ui->loc_status->setFullText(text);
  setAccessibleDescription(text);
}

// Shows the shield if it is wanted and its picture was loaded. With on set but no picture, the
// container's visibility is left as it is and the title is laid out as without a shield, yet the
// base class still receives on.
void ComponentCardWidget::setHasShield(bool on) {
  if (on && !ui->shieldIcon->pixmap().isNull()) {
    ui->shieldContainer->show();
    ui->loc_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Both sides of the title need the same minimum width: 6 for this spacer plus 16 for the
    // shield makes 22 on the left, and 16 for the other spacer plus 6 for the arrow makes 22 on
    // the right.
    ui->leftTitleSpacer->changeSize(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
    // As wide as the shield, so that the title stays centred.
    ui->rightTitleSpacer->changeSize(16, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
  } else {
    if (!on) ui->shieldContainer->hide();
    ui->loc_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->leftTitleSpacer->changeSize(6, 8, QSizePolicy::Expanding, QSizePolicy::Minimum);
    // With no shield, the left spacer of 6 already balances the arrow of 6, so the right one can
    // shrink to 0.
    ui->rightTitleSpacer->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // changeSize does not tell the layout about the new sizes; without this call it could go on
  // using cached ones.
  ui->layoutTitle->invalidate();
  BaseCardWidget::setHasShield(on);
}
