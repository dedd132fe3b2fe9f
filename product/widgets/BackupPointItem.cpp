#include "product/widgets/BackupPointItem.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyle>

#include "loom/widgets/labels/LinkLabel.h"

namespace {

constexpr int kTextGap = 8;

// The height-for-width flag stays what the widget had before.
void SetPolicy(QWidget* widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
  QSizePolicy policy(horizontal, vertical);
  policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
  widget->setSizePolicy(policy);
}

}  // namespace

BackupPointItem::BackupPointItem(QWidget* parent) : QFrame(parent) { SetupUi(); }

BackupPointItem::BackupPointItem(const QVariantHash& entry, QWidget* parent) : QFrame(parent) {
  SetupUi();
  SetSelectable(entry.value(QStringLiteral("selectable")).toBool());
  SetName(entry.value(QStringLiteral("name")).toString());
  SetIcon(entry.value(QStringLiteral("icon")).toString());
  SetFileCount(entry.value(QStringLiteral("file_count")).toString());
  SetSize(entry.value(QStringLiteral("size")).toString());
  SetAction(entry.value(QStringLiteral("action")).toString());
  setObjectName(entry.value(QStringLiteral("name")).toString());
}

void BackupPointItem::SetupUi() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("BackupPointItemUi"));
  resize(351, 32);
  SetPolicy(this, QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumSize(0, 32);
  setMaximumSize(16777215, 32);

  horizontalLayout = new QHBoxLayout(this);
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(8, 0, 8, 0);

  check = new QRadioButton(this);
  check->setObjectName(QStringLiteral("check"));
  SetPolicy(check, QSizePolicy::Fixed, QSizePolicy::Fixed);
  check->setMinimumSize(20, 0);
  check->setMaximumSize(16, 16777215);
  check->setAutoExclusive(false);
  horizontalLayout->addWidget(check);

  icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  SetPolicy(icon, QSizePolicy::Fixed, QSizePolicy::Fixed);
  icon->setPixmap(QPixmap(QStringLiteral(":/widgets/backup_point")));
  horizontalLayout->addWidget(icon);

  horizontalLayout->addItem(new QSpacerItem(8, 8, QSizePolicy::Fixed, QSizePolicy::Minimum));

  name = new QLabel(this);
  name->setObjectName(QStringLiteral("name"));
  SetPolicy(name, QSizePolicy::Minimum, QSizePolicy::Expanding);
  // The row's spacing is 0 and the file count is aligned to its right: a gap
  // after the name keeps the two texts apart when the row has no room to spare.
  name->setContentsMargins(0, 0, kTextGap, 0);
  horizontalLayout->addWidget(name);

  fileCount = new QLabel(this);
  fileCount->setObjectName(QStringLiteral("fileCount"));
  SetPolicy(fileCount, QSizePolicy::Expanding, QSizePolicy::Expanding);
  fileCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  horizontalLayout->addWidget(fileCount);

  horizontalLayout->addItem(new QSpacerItem(8, 8, QSizePolicy::Fixed, QSizePolicy::Minimum));

  size = new QLabel(this);
  size->setObjectName(QStringLiteral("size"));
  size->setMinimumSize(100, 0);
  size->setContentsMargins(0, 0, kTextGap, 0);  // a long size stays apart from the action
  horizontalLayout->addWidget(size);

  action = new LinkLabel(this);
  action->setObjectName(QStringLiteral("action"));
  action->setEnabled(false);
  SetPolicy(action, QSizePolicy::Preferred, QSizePolicy::Preferred);
  action->setMinimumSize(40, 0);
  horizontalLayout->addWidget(action);

  RetranslateUi();
  QMetaObject::connectSlotsByName(this);
}

void BackupPointItem::RetranslateUi() {
  setWindowTitle(QCoreApplication::translate("BackupPointItemUi", "Form"));
  name->setText(QCoreApplication::translate("BackupPointItemUi", "Backup name"));
  fileCount->setText(QCoreApplication::translate("BackupPointItemUi", "file count"));
  size->setText(QCoreApplication::translate("BackupPointItemUi", "(size)"));
  action->setText(QCoreApplication::translate("BackupPointItemUi", "<a href>View</a>"));
}

bool BackupPointItem::IsSelected() const { return check->isChecked(); }
void BackupPointItem::SetSelected(bool on) { check->setChecked(on); }
bool BackupPointItem::IsSelectable() const { return check->isCheckable(); }

void BackupPointItem::SetSelectable(bool on) {
  check->setCheckable(on);
  // A button that cannot be checked must not look as if it could.
  check->setEnabled(on);
  // The action link keeps its own state: a greyed row may still offer its action.
  name->setEnabled(on);
  fileCount->setEnabled(on);
  size->setEnabled(on);
  // Style sheets may tell the two kinds of rows apart by this property.
  if (style()) {
    style()->unpolish(this);
    style()->polish(this);
  }
}

QString BackupPointItem::GetName() const { return name->text(); }
void BackupPointItem::SetName(const QString& text) { name->setText(text); }

void BackupPointItem::SetIcon(const QString& path) {
  iconPath = path;
  // An empty or unreadable path shows no image.
  icon->setPixmap(path.isEmpty() ? QPixmap() : QPixmap(path));
}

QString BackupPointItem::GetFileCount() const { return fileCount->text(); }
void BackupPointItem::SetFileCount(const QString& text) { fileCount->setText(text); }
QString BackupPointItem::GetSize() const { return size->text(); }
void BackupPointItem::SetSize(const QString& text) { size->setText(text); }
QString BackupPointItem::GetAction() const { return action->text(); }
void BackupPointItem::SetAction(const QString& text) { action->setText(text); }

void BackupPointItem::mousePressEvent(QMouseEvent* event) {
  // A press anywhere on the row picks it as a press on its radio button would.
  if (event->button() == Qt::LeftButton && contentsRect().contains(event->position().toPoint())) check->click();
  event->accept();
}
