/*
 * Presents a tree of owned records to item views through the QAbstractItemModel interface. All
 * records hang below one root held by value, so the whole tree is destroyed with the model. The
 * header texts are kept apart from the records and have their own reader and writer.
 */
#pragma once
// The sample tree a form designer shows in place of the product's own model:
// four columns of typed item records.
#include <QAbstractItemModel>
#include <QStringList>
#include <memory>
#include <vector>


class CCustomTreeTest : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit CCustomTreeTest(QObject* parent = nullptr);
  ~CCustomTreeTest() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;

 private:
  // Children are owned through unique_ptr, so a record keeps its address while the vector around
  // it grows. The parent link points back up and owns nothing.
  struct Item {
    QString name, size, type, date;
    Item* parent = nullptr;
    std::vector<std::unique_ptr<Item>> children;
    int row = 0;
  };
  Item* AddItem(Item* parent, const char* name, const char* size, const char* type, const char* date);
  Item* ItemOf(const QModelIndex& index) const;

  Item root;
  QStringList headers;
};
