/*
 * Builds a small card from an icon with a drop-down arrow beneath it. Form creates the two labels
 * and their layouts, and the constructor then hands them to intialize; the menu behaviour comes
 * from BaseMenuCardWidget, and this class adds no handling of its own.
 */
#include "loom/widgets/cards/MiniCardWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<MiniCardWidget> s_creator("MiniCardWidget");
}

// Pointers into the card's widget tree, unset until setupUi has run.
struct MiniCardWidget::Form {
  QVBoxLayout* verticalLayout;
  QHBoxLayout* iconLayout;
  QLabel* icon;
  QLabel* dropDownImage;

  void setupUi(QWidget* card) {
    if (card->objectName().isEmpty()) card->setObjectName(QStringLiteral("MiniCard"));
    card->resize(100, 70);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    card->setMinimumSize(0, 0);
    card->setMaximumSize(16777215, 16777215);
    verticalLayout = new QVBoxLayout(card);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    // Makes the layout impose its own minimum size on the card, replacing the 0 by 0 set above.
    // The height comes to 8 + 36 + 5 + 4 = 53, and the width to at least 8 + 32 + 8 = 48.
    verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    verticalLayout->setContentsMargins(8, 8, 8, 4);
    iconLayout = new QHBoxLayout();
    iconLayout->setObjectName(QStringLiteral("iconLayout"));
    iconLayout->setSpacing(0);
    iconLayout->setSizeConstraint(QLayout::SetDefaultConstraint);
    iconLayout->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Minimum));
    icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The picture is not scaled, and a larger one is cut off. With top alignment, a 32-pixel icon
    // leaves 4 pixels free above the arrow.
    icon->setFixedSize(32, 36);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    iconLayout->addWidget(icon);
    iconLayout->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Minimum));
    verticalLayout->addLayout(iconLayout);
    dropDownImage = new QLabel(card);
    dropDownImage->setObjectName(QStringLiteral("dropDownImage"));
    dropDownImage->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    dropDownImage->setMinimumSize(0, 5);
    dropDownImage->setMaximumSize(16777215, 5);
    dropDownImage->setPixmap(QPixmap(QStringLiteral(":/widgets/card_down_arrow")));
    dropDownImage->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    verticalLayout->addWidget(dropDownImage);
    verticalLayout->addItem(new QSpacerItem(8, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    card->setWindowTitle(QCoreApplication::translate("MiniCard", "Form"));
    icon->setText(QString());
    dropDownImage->setText(QString());
    QMetaObject::connectSlotsByName(card);
  }
};

MiniCardWidget::MiniCardWidget(QWidget* parent) : BaseMenuCardWidget(parent), ui(new Form) {
  ui->setupUi(this);
  // The whole card is the menu area; the icon label also carries the title.
  intialize(this, ui->dropDownImage, ui->icon, ui->icon);
}

// The labels are not deleted here, as they belong to the card through Qt.
MiniCardWidget::~MiniCardWidget() { delete ui; }
