/*
 * Declares a framed row widget that keeps almost no state itself. The texts and the checked state
 * live in the child widgets and are read back from them, while the icon's path is stored beside
 * them because a pixmap does not remember its source. BackupPointList builds such rows and groups
 * their radio buttons.
 */
#pragma once
// One backup point the user can pick: a radio button, an icon, the name, the
// file count, the size and an action link in one row.
#include <QFrame>
#include <QVariantHash>

class QHBoxLayout;
class QLabel;
class QRadioButton;
class LinkLabel;

class BackupPointItem : public QFrame {
  Q_OBJECT
  Q_PROPERTY(bool selected READ IsSelected WRITE SetSelected)
  Q_PROPERTY(bool selectable READ IsSelectable WRITE SetSelectable)
  Q_PROPERTY(QString loc_name READ GetName WRITE SetName)
  Q_PROPERTY(QString icon READ GetIcon WRITE SetIcon)
  Q_PROPERTY(QString loc_fileCount READ GetFileCount WRITE SetFileCount)
  Q_PROPERTY(QString loc_size READ GetSize WRITE SetSize)
  Q_PROPERTY(QString loc_action READ GetAction WRITE SetAction)

 public:
  explicit BackupPointItem(QWidget* parent = nullptr);
  // A missing key reads as false or an empty string, so an entry without "selectable" gives a row
  // that cannot be picked.
  BackupPointItem(const QVariantHash& entry, QWidget* parent);

  bool IsSelected() const;
  void SetSelected(bool on);
  bool IsSelectable() const;
  void SetSelectable(bool on);
  QString GetName() const;
  void SetName(const QString& text);
  QString GetIcon() const { return iconPath; }
  void SetIcon(const QString& path);
  QString GetFileCount() const;
  void SetFileCount(const QString& text);
  QString GetSize() const;
  void SetSize(const QString& text);
  QString GetAction() const;
  void SetAction(const QString& text);

  // Its auto-exclusive flag is off: only the button group a list puts it in unchecks the other
  // rows.
  QRadioButton* RadioButton() const { return check; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void SetupUi();
  void RetranslateUi();

  // Same picture as SetupUi loads, so GetIcon is right before the first SetIcon.
  QString iconPath = QStringLiteral(":/widgets/backup_point");
  QHBoxLayout* horizontalLayout = nullptr;
  QRadioButton* check = nullptr;
  QLabel* icon = nullptr;
  QLabel* name = nullptr;
  QLabel* fileCount = nullptr;
  QLabel* size = nullptr;
  LinkLabel* action = nullptr;
};
