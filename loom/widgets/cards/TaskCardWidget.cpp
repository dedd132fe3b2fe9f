/*
 * Builds a card of fixed size with an icon on top and, below it, a frame with a title of up to two
 * lines and a drop-down arrow. Form creates the widgets, and the constructor registers the frame,
 * arrow, icon and title with the menu base class through intialize. From then on this class does
 * nothing but free the Form, so changes to its look belong in setupUi.
 */
#include "loom/widgets/cards/TaskCardWidget.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<TaskCardWidget> s_creator("TaskCardWidget");
}

// Filled by setupUi and undefined before that. dropDownImagePlaceholder is the widget, and the
// similarly spelled dorpDownImagePlaceholder is the layout inside it.
struct TaskCardWidget::Form {
  QVBoxLayout* verticalLayout;
  QHBoxLayout* horizontalLayout;
  QLabel* icon;
  QFrame* dropDownFrame;
  QVBoxLayout* verticalLayout_2;
  SmartLabel* label;
  QWidget* dropDownImagePlaceholder;
  QVBoxLayout* dorpDownImagePlaceholder;
  QLabel* dropDownImage;

  void setupUi(QWidget* card) {
    if (card->objectName().isEmpty()) card->setObjectName(QStringLiteral("SmallCard"));
    card->resize(80, 88);
    QSizePolicy fixed(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // These are stretch factors, not pixels: they weigh the card against its neighbours in an
    // outer layout. The size itself comes from setFixedSize below.
    fixed.setHorizontalStretch(80);
    fixed.setVerticalStretch(88);
    card->setSizePolicy(fixed);
    card->setFixedSize(80, 88);
    verticalLayout = new QVBoxLayout(card);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    // The icon row is 8 + 32 + 8 = 48 pixels high, which leaves 40 of the card's 88 for the frame
    // below. The arrow takes 9 of these and the title gets the other 31.
    horizontalLayout->setContentsMargins(0, 8, -1, 8);
    horizontalLayout->addItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    horizontalLayout->addWidget(icon);
    horizontalLayout->addItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);

    dropDownFrame = new QFrame(card);
    dropDownFrame->setObjectName(QStringLiteral("dropDownFrame"));
    QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
    expanding.setHorizontalStretch(1);
    expanding.setVerticalStretch(1);
    dropDownFrame->setSizePolicy(expanding);
    dropDownFrame->setFocusPolicy(Qt::NoFocus);
    verticalLayout_2 = new QVBoxLayout(dropDownFrame);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(4, 0, 4, 0);
    label = new SmartLabel(dropDownFrame);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(expanding);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setWordWrapLines(2);
    verticalLayout_2->addWidget(label);
    dropDownImagePlaceholder = new QWidget(dropDownFrame);
    dropDownImagePlaceholder->setObjectName(QStringLiteral("dropDownImagePlaceholder"));
    QSizePolicy placeholder(QSizePolicy::Preferred, QSizePolicy::Preferred);
    placeholder.setVerticalStretch(1);
    dropDownImagePlaceholder->setSizePolicy(placeholder);
    dropDownImagePlaceholder->setMinimumSize(0, 0);
    // The placeholder keeps the arrow's space. Through its stretch it still gets these 9 pixels if
    // the arrow label is hidden, so the title does not move.
    dropDownImagePlaceholder->setMaximumSize(16777215, 9);
    dorpDownImagePlaceholder = new QVBoxLayout(dropDownImagePlaceholder);
    dorpDownImagePlaceholder->setObjectName(QStringLiteral("dorpDownImagePlaceholder"));
    dorpDownImagePlaceholder->setSpacing(0);
    dorpDownImagePlaceholder->setContentsMargins(0, 0, 0, 0);
    dropDownImage = new QLabel(dropDownImagePlaceholder);
    dropDownImage->setObjectName(QStringLiteral("dropDownImage"));
    dropDownImage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    dropDownImage->setMinimumSize(0, 9);
    dropDownImage->setMaximumSize(16777215, 9);
    dropDownImage->setFrameShape(QFrame::NoFrame);
    dropDownImage->setPixmap(QPixmap(QStringLiteral(":/widgets/card_down_arrow")));
    dropDownImage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    dorpDownImagePlaceholder->addWidget(dropDownImage);
    verticalLayout_2->addWidget(dropDownImagePlaceholder);
    verticalLayout->addWidget(dropDownFrame);

    // SmallCard is the translation context and has to match the one in the translation files,
    // whatever the class is called.
    card->setWindowTitle(QCoreApplication::translate("SmallCard", "Form"));
    icon->setText(QString());
    label->setText(QCoreApplication::translate("SmallCard", "TextLabel"));
    dropDownImage->setText(QString());
    // Relies on the object names set above, so it has to follow the creation of all the children.
    QMetaObject::connectSlotsByName(card);
  }
};

TaskCardWidget::TaskCardWidget(QWidget* parent, Qt::WindowFlags flags)
    : BaseMenuCardWidget(parent, flags), ui(new Form) {
  ui->setupUi(this);
  // The menu area is the lower frame alone, so the icon lies outside it. The call has to follow
  // setupUi, which creates the four widgets.
  intialize(ui->dropDownFrame, ui->dropDownImage, ui->icon, ui->label);
}

// Releases the pointer struct; Qt deletes the widgets along with the card.
TaskCardWidget::~TaskCardWidget() { delete ui; }
