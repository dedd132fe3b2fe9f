/*
 * Builds a two-storey block: a row with icon, name and error text, and a wrapped description below
 * it. The accessors read and write the labels directly, so the labels are the only store of the
 * block's content. Setting the description also decides whether its label is visible, while the
 * other setters leave visibility alone. StatusNameDescList creates these blocks and refills them
 * for new records.
 */
#include "loom/widgets/status/StatusNameDescBlock.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<StatusNameDescBlock> s_creator("StatusNameDescBlock");
}

// Borrowed pointers: the labels are children of the block, and the layouts are owned through the
// block's main layout.
struct StatusNameDescBlock::Form {
  QVBoxLayout* statusNameDescBlockVLayout1;
  QHBoxLayout* statusNameDescBlockHLayout1;
  SmartLabel* icon;
  SmartLabel* name;
  SmartLabel* error;
  SmartLabel* description;

  void setupUi(QWidget* block) {
    if (block->objectName().isEmpty()) block->setObjectName(QStringLiteral("statusNameDescBlock"));
    block->resize(413, 44);
    statusNameDescBlockVLayout1 = new QVBoxLayout(block);
    statusNameDescBlockVLayout1->setObjectName(QStringLiteral("statusNameDescBlockVLayout1"));
    statusNameDescBlockVLayout1->setSpacing(4);
    statusNameDescBlockVLayout1->setContentsMargins(0, 0, 0, 0);
    // This layout has no parent until addLayout below; the labels are therefore given the block as
    // parent explicitly.
    statusNameDescBlockHLayout1 = new QHBoxLayout();
    statusNameDescBlockHLayout1->setObjectName(QStringLiteral("statusNameDescBlockHLayout1"));
    icon = new SmartLabel(block);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The icon area keeps 18x18 even with a null picture, so names stay aligned between blocks
    // with and without an icon.
    icon->setFixedSize(18, 18);
    statusNameDescBlockHLayout1->addWidget(icon);
    name = new SmartLabel(block);
    name->setObjectName(QStringLiteral("name"));
    statusNameDescBlockHLayout1->addWidget(name);
    error = new SmartLabel(block);
    error->setObjectName(QStringLiteral("error"));
    // A fixed horizontal policy keeps the error label at the width of its own content.
    error->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    statusNameDescBlockHLayout1->addWidget(error);
    // The expanding spacer at the end of the row takes up spare width, so icon, name and error
    // stay together on the left. The layout takes ownership of it.
    statusNameDescBlockHLayout1->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    statusNameDescBlockVLayout1->addLayout(statusNameDescBlockHLayout1);
    description = new SmartLabel(block);
    description->setObjectName(QStringLiteral("description"));
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Long descriptions wrap and make the block taller instead of forcing it wider.
    description->setWordWrap(true);
    statusNameDescBlockVLayout1->addWidget(description);
    block->setWindowTitle(QCoreApplication::translate("statusNameDescBlock", "Form"));
    QMetaObject::connectSlotsByName(block);
  }
};

StatusNameDescBlock::StatusNameDescBlock(QWidget* parent) : QWidget(parent), ui(new Form) { ui->setupUi(this); }

// The labels outlive this call briefly; the QWidget destructor deletes them as children.
StatusNameDescBlock::~StatusNameDescBlock() { delete ui; }

QPixmap StatusNameDescBlock::icon() const { return ui->icon->pixmap(); }
void StatusNameDescBlock::setIcon(const QPixmap& pixmap) { ui->icon->setPixmap(pixmap); }
QString StatusNameDescBlock::name() const { return ui->name->text(); }
void StatusNameDescBlock::setName(const QString& text) { ui->name->setText(text); }
QString StatusNameDescBlock::nameTooltip() const { return ui->name->toolTip(); }
void StatusNameDescBlock::setNameTooltip(const QString& text) { ui->name->setToolTip(text); }
QString StatusNameDescBlock::error() const { return ui->error->text(); }
void StatusNameDescBlock::setError(const QString& text) { ui->error->setText(text); }
QString StatusNameDescBlock::errorTooltip() const { return ui->error->toolTip(); }
void StatusNameDescBlock::setErrorTooltip(const QString& text) { ui->error->setToolTip(text); }
QString StatusNameDescBlock::description() const { return ui->description->text(); }
// An empty text hides the label, and the vertical layout then drops both its row and the 4 pixels
// of spacing above it. A later non-empty text shows it again. The text remains readable through
// description() in either state.
void StatusNameDescBlock::setDescription(const QString& text) {
  ui->description->setText(text);
  ui->description->setVisible(!text.isEmpty());
}
QString StatusNameDescBlock::descriptionTooltip() const { return ui->description->toolTip(); }
void StatusNameDescBlock::setDescriptionTooltip(const QString& text) { ui->description->setToolTip(text); }
