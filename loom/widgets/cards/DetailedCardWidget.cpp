/*
 * Lays out a wide card with the icon on the left and a frame on the right for the title, the
 * drop-down arrow and the description, and lets the description be switched off. Form builds the
 * widgets; the constructor passes the frame, arrow, icon and title to intialize for the menu
 * handling, then saves the title's normal wrapping and the top margin. HideDescription acts on a
 * change of state and leaves the work to HideDescriptionImplementation, which swaps the
 * description for spacer widgets or restores the saved values. New defaults for wrapping or margin
 * must therefore be in place before they are saved.
 */
#include "loom/widgets/cards/DetailedCardWidget.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/ShieldIcon.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
// Runs during static initialization and passes WidgetCreator the class together with its name; no
// widget can be created that early.
WidgetCreator<DetailedCardWidget> s_creator("DetailedCardWidget");
}

// Gives the card's methods access to its child widgets without owning them: Qt deletes them with
// the card. setupUi fills in each pointer and must run first.
struct DetailedCardWidget::Form {
  QHBoxLayout* horizontalLayout;
  QWidget* iconContainer;
  QVBoxLayout* verticalLayout;
  QLabel* icon;
  QFrame* dropDownFrame;
  QGridLayout* titleAndDescriptionLayout;
  QWidget* hideDescriptionSpacerWidgetTop;
  QWidget* shieldContainer;
  QVBoxLayout* shieldLayout;
  QWidget* hideDescriptionTopMarginForShield;
  QLabel* shieldIcon;
  SmartLabel* label;
  QLabel* dropDownImage;
  SmartLabel* loc_description;
  QWidget* hideDescriptionSpacerWidgetBottom;

  void setupUi(QWidget* card) {
    if (card->objectName().isEmpty()) card->setObjectName(QStringLiteral("DetailedCard"));
    card->resize(260, 56);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    card->setMinimumSize(0, 0);
    card->setMaximumSize(16777215, 16777215);
    // Lets the card receive mouse move events while no button is pressed, which Qt does not
    // deliver by default.
    card->setMouseTracking(true);
    horizontalLayout = new QHBoxLayout(card);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    iconContainer = new QWidget(card);
    iconContainer->setObjectName(QStringLiteral("iconContainer"));
    iconContainer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout = new QVBoxLayout(iconContainer);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(12, 12, 8, 12);
    icon = new QLabel(iconContainer);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icon->setFixedSize(32, 32);
    icon->setScaledContents(true);
    icon->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(icon);
    verticalLayout->addItem(new QSpacerItem(8, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addWidget(iconContainer);

    dropDownFrame = new QFrame(card);
    dropDownFrame->setObjectName(QStringLiteral("dropDownFrame"));
    dropDownFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    dropDownFrame->setMinimumSize(0, 16);
    dropDownFrame->setFocusPolicy(Qt::NoFocus);
    // The grid has three rows: the top spacer, the title row, and the description or the bottom
    // spacer. In the title row, column 1 holds the shield, 2 the title, 3 a fixed gap, 4 the arrow
    // and 5 the spare width; the items in the other two rows span all six columns.
    titleAndDescriptionLayout = new QGridLayout(dropDownFrame);
    titleAndDescriptionLayout->setObjectName(QStringLiteral("titleAndDescriptionLayout"));
    titleAndDescriptionLayout->setSpacing(0);
    titleAndDescriptionLayout->setContentsMargins(4, 4, 0, 0);

    QSizePolicy expandingStretch(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The top and bottom spacers share this stretch of 1, so while the description is hidden they
    // divide the spare height evenly: 20 spare pixels become 10 above and 10 below the title.
    expandingStretch.setVerticalStretch(1);
    hideDescriptionSpacerWidgetTop = new QWidget(dropDownFrame);
    hideDescriptionSpacerWidgetTop->setObjectName(QStringLiteral("hideDescriptionSpacerWidgetTop"));
    hideDescriptionSpacerWidgetTop->setSizePolicy(expandingStretch);
    hideDescriptionSpacerWidgetTop->setMinimumSize(0, 0);
    titleAndDescriptionLayout->addWidget(hideDescriptionSpacerWidgetTop, 0, 0, 1, 6);

    shieldContainer = new QWidget(dropDownFrame);
    shieldContainer->setObjectName(QStringLiteral("shieldContainer"));
    shieldContainer->setMinimumSize(0, 0);
    shieldLayout = new QVBoxLayout(shieldContainer);
    shieldLayout->setObjectName(QStringLiteral("shieldLayout"));
    shieldLayout->setSpacing(0);
    shieldLayout->setContentsMargins(0, 0, 4, 0);
    hideDescriptionTopMarginForShield = new QWidget(shieldContainer);
    hideDescriptionTopMarginForShield->setObjectName(QStringLiteral("hideDescriptionTopMarginForShield"));
    hideDescriptionTopMarginForShield->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A strip one pixel high that moves the shield down slightly. It is visible just while the
    // description is hidden.
    hideDescriptionTopMarginForShield->setMinimumSize(0, 1);
    hideDescriptionTopMarginForShield->setMaximumSize(16777215, 1);
    shieldLayout->addWidget(hideDescriptionTopMarginForShield);
    shieldIcon = new QLabel(shieldContainer);
    shieldIcon->setObjectName(QStringLiteral("shieldIcon"));
    shieldIcon->setMinimumSize(16, 16);
    shieldIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    shieldIcon->setMargin(0);
    shieldLayout->addWidget(shieldIcon);
    titleAndDescriptionLayout->addWidget(shieldContainer, 1, 1, 1, 1);

    label = new SmartLabel(dropDownFrame);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(false);
    label->setWordWrapLines(1);
    label->setProperty("styleName", QStringLiteral("CaptionName"));
    titleAndDescriptionLayout->addWidget(label, 1, 2, 1, 1);
    titleAndDescriptionLayout->addItem(new QSpacerItem(8, 16, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 3, 1, 1);

    dropDownImage = new QLabel(dropDownFrame);
    dropDownImage->setObjectName(QStringLiteral("dropDownImage"));
    dropDownImage->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    dropDownImage->setMinimumSize(12, 0);
    dropDownImage->setMaximumSize(12, 16);
    dropDownImage->setFrameShape(QFrame::NoFrame);
    dropDownImage->setPixmap(QPixmap(QStringLiteral(":/widgets/card_down_arrow")));
    titleAndDescriptionLayout->addWidget(dropDownImage, 1, 4, 1, 1);
    titleAndDescriptionLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum), 1, 5, 1, 1);

    loc_description = new SmartLabel(dropDownFrame);
    loc_description->setObjectName(QStringLiteral("loc_description"));
    loc_description->setSizePolicy(expandingStretch);
    loc_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    loc_description->setWordWrap(true);
    loc_description->setWordWrapLines(3);
    titleAndDescriptionLayout->addWidget(loc_description, 2, 0, 1, 6);
    hideDescriptionSpacerWidgetBottom = new QWidget(dropDownFrame);
    hideDescriptionSpacerWidgetBottom->setObjectName(QStringLiteral("hideDescriptionSpacerWidgetBottom"));
    hideDescriptionSpacerWidgetBottom->setSizePolicy(expandingStretch);
    hideDescriptionSpacerWidgetBottom->setMinimumSize(0, 0);
    // Occupies the same cells as loc_description. At most one of the two may be visible, or they
    // would lie on top of each other.
    titleAndDescriptionLayout->addWidget(hideDescriptionSpacerWidgetBottom, 2, 0, 1, 6);
    titleAndDescriptionLayout->setRowStretch(2, 1);
    // The empty last column takes the spare width, so the arrow stays right behind the title
    // instead of moving to the edge of the card.
    titleAndDescriptionLayout->setColumnStretch(5, 1);
    horizontalLayout->addWidget(dropDownFrame);

    card->setWindowTitle(QCoreApplication::translate("DetailedCard", "Form"));
    icon->setText(QString());
    shieldIcon->setText(QString());
    label->setText(QCoreApplication::translate("DetailedCard", "Title"));
    dropDownImage->setText(QString());
    loc_description->setText(QString());
    QMetaObject::connectSlotsByName(card);
  }
};

DetailedCardWidget::DetailedCardWidget(QWidget* parent, Qt::WindowFlags flags)
    : BaseMenuCardWidget(parent, flags), ui(new Form) {
  ui->setupUi(this);
  m_descriptionHidden = false;
  // Without a shield icon the label's pixmap stays null, and setHasShield(true) then does not show
  // the container.
  if (HasShieldIcon()) ui->shieldIcon->setPixmap(ShieldPixmap(QSize(16, 16)));
  // Needs the widgets made by setupUi. The values below are saved after this call, so whatever it
  // changes on them counts as the normal look.
  intialize(ui->dropDownFrame, ui->dropDownImage, ui->icon, ui->label);
  m_savedTopMargin = ui->titleAndDescriptionLayout->contentsMargins().top();
  // These three are hidden by hand to match m_descriptionHidden being false;
  // HideDescription(false) would return without doing anything, as the state would not change.
  ui->hideDescriptionSpacerWidgetTop->hide();
  ui->hideDescriptionSpacerWidgetBottom->hide();
  ui->hideDescriptionTopMarginForShield->hide();
  m_savedWordWrap = ui->label->wordWrap();
  m_savedWordWrapLines = ui->label->wordWrapLines();
}

// Deletes the struct alone; the child widgets it points to live on until the QWidget destructor
// removes them.
DetailedCardWidget::~DetailedCardWidget() { delete ui; }

QString DetailedCardWidget::getLoc_description() const { return ui->loc_description->fullText(); }
void DetailedCardWidget::setLoc_description(const QString& text) { ui->loc_description->setFullText(text); }

bool DetailedCardWidget::IsDescriptionHidden() const { return m_descriptionHidden; }

// Repeating the current state does nothing, so the labels and margins are touched just when the
// state flips.
void DetailedCardWidget::HideDescription(bool hide) {
  if (hide != m_descriptionHidden) HideDescriptionImplementation(hide);
}

// Hiding sets the top margin from 4 to 0 and lets the title wrap onto 2 lines; showing again
// restores the saved values, which setupUi sets to 4, no wrapping and 1 line.
void DetailedCardWidget::HideDescriptionImplementation(bool hide) {
  m_descriptionHidden = hide;
  // The text stays in the hidden label, so getLoc_description still returns it and it reappears
  // when shown again.
  ui->loc_description->setVisible(!hide);
  ui->hideDescriptionTopMarginForShield->setVisible(hide);
  // Without a description the title may wrap onto two lines.
  ui->label->setWordWrap(hide ? true : m_savedWordWrap);
  ui->label->setWordWrapLines(hide ? 2 : m_savedWordWrapLines);
  ui->hideDescriptionSpacerWidgetTop->setVisible(hide);
  ui->hideDescriptionSpacerWidgetBottom->setVisible(hide);
  // Reads the current margins first so that the other three sides keep their values. A top margin
  // of 0 equals the bottom one, which the equal spacers need to centre the title exactly.
  QMargins margins = ui->titleAndDescriptionLayout->contentsMargins();
  margins.setTop(hide ? 0 : m_savedTopMargin);
  ui->titleAndDescriptionLayout->setContentsMargins(margins);
}

// Switching on shows the container if a shield picture is present; otherwise its visibility stays
// as it was. The base class is told the requested state in either case.
void DetailedCardWidget::setHasShield(bool on) {
  if (on) {
    if (!ui->shieldIcon->pixmap().isNull()) ui->shieldContainer->show();
  } else {
    ui->shieldContainer->hide();
  }
  BaseMenuCardWidget::setHasShield(on);
}
