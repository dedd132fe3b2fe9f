#pragma once
// A scrollable column of backup points of which the user picks exactly one;
// the rows come as one list property, the choice goes out as properties and
// SelectionChanged.
#include <QPointer>
#include <QScrollArea>
#include <QVariantList>

#include <QButtonGroup>

class BackupPointList : public QScrollArea {
  Q_OBJECT
  Q_PROPERTY(QVariantList backupPoints READ GetBackupPoints WRITE SetBackupPoints)
  Q_PROPERTY(int selection READ GetSelection WRITE SetSelection)
  Q_PROPERTY(QString selectedBackupPoint READ GetSelectedBackupPoint WRITE SetSelectedBackupPoint)

 public:
  explicit BackupPointList(QWidget* parent = nullptr);

  QVariantList GetBackupPoints() const { return entries; }
  void SetBackupPoints(const QVariantList& points);
  int GetSelection() const;
  void SetSelection(int index);
  QString GetSelectedBackupPoint() const;
  void SetSelectedBackupPoint(const QString& name);

  QButtonGroup* Group() const { return group; }

  // At least as wide as its rows want to be: the horizontal scroll bar is off,
  // so a narrower list would cut the rows' texts at its right edge.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 signals:
  void SelectionChanged(int index);

 public slots:
  void UpdateSelection();

 private:
  void Rebuild();
  void PlaceRowsInFocusChain(QWidget* content);
  void UncheckAll();

  QVariantList entries;
  QPointer<QButtonGroup> group;
  int storedIndex = -1;
};
