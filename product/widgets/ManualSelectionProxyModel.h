#pragma once
// Sorts and filters the product's selection tree for the view: hides rows the
// model marks as not shown, shows icons cut from a strip and translated type
// words, and keeps folders together.
#include <QMap>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVector>


class ManualSelectionProxyModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  static constexpr int kIcons = 33;
  explicit ManualSelectionProxyModel(QObject* parent = nullptr);

  QPixmap GetIconStrip() const { return strip; }
  void SetIconStrip(const QPixmap& pixmap);
  QPixmap Icon(int index) const;

  QStringList GetTypeTranslation() const { return translationList; }
  void SetTypeTranslation(const QStringList& list);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // The rows' order as the user first sees it (descending): -1 when left comes
  // first, 1 when right does, 0 when they are equal. lessThan is its reverse.
  static int CompareRows(const QModelIndex& left, const QModelIndex& right);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  QPixmap strip;
  QVector<QPixmap> icons;
  QStringList translationList;
  QMap<QString, QString> translationMap;
};
