/*
 * Serves a small fixed tree of sample rows through Qt's item model interface, so that a view can
 * be laid out without real data. The constructor hangs the nodes under a root that is never shown
 * itself. Each model index carries its node's address, ItemOf turns it back into the node, and an
 * invalid index stands for the root. The rows stay as built; the header texts can be changed.
 */
#include "product/widgets/CCustomTreeTest.h"

CCustomTreeTest::CCustomTreeTest(QObject* parent)
    : QAbstractItemModel(parent),
      headers{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Date")} {
  Item* desktop = AddItem(&root, "Desktop", "size1", "Folder", "date1");
  AddItem(desktop, "item1-1", "size1-1", "File", "date1-1");
  AddItem(desktop, "item1-2", "size1-2", "File", "date1-2");
  AddItem(desktop, "item1-3", "size1-3", "File", "date1-3");
  AddItem(&root, "MyDocuments", "size2", "Folder", "date2");
  AddItem(&root, "IE Bookmarks", "size3", "File", "date3");
  AddItem(&root, "MyMusic", "size4", "Folder", "date4");
}

CCustomTreeTest::~CCustomTreeTest() = default;

// The parent's vector owns the new node. The returned pointer stays good when that vector grows,
// since only the unique_ptr moves and not the node.
CCustomTreeTest::Item* CCustomTreeTest::AddItem(Item* parent, const char* name, const char* size, const char* type,
                                                const char* date) {
  auto item = std::make_unique<Item>();
  item->name = QString::fromLatin1(name);
  item->size = QString::fromLatin1(size);
  item->type = QString::fromLatin1(type);
  item->date = QString::fromLatin1(date);
  item->parent = parent;
  // Taken before the push, so it is the node's own position: item1-3 finds two siblings and gets
  // row 2. parent() relies on it, so rows may only be appended.
  item->row = static_cast<int>(parent->children.size());
  parent->children.push_back(std::move(item));
  return parent->children.back().get();
}

CCustomTreeTest::Item* CCustomTreeTest::ItemOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Item*>(index.internalPointer()) : const_cast<Item*>(&root);
}

QModelIndex CCustomTreeTest::index(int row, int column, const QModelIndex& parent) const {
  // Also keeps the at() below in range, since it checks the row against rowCount.
  if (!hasIndex(row, column, parent)) return QModelIndex();
  Item* p = ItemOf(parent);
  return createIndex(row, column, p->children.at(static_cast<size_t>(row)).get());
}

QModelIndex CCustomTreeTest::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  Item* p = ItemOf(child)->parent;
  // Top-level rows have no visible parent. For item1-2 the result is Desktop's index, row 0 and
  // column 0.
  if (!p || p == &root) return QModelIndex();
  return createIndex(p->row, 0, p);
}

int CCustomTreeTest::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  if (parent.column() > 0) return 0;
  return static_cast<int>(ItemOf(parent)->children.size());
}

// Must agree with the four headers and the four column cases in data().
int CCustomTreeTest::columnCount(const QModelIndex&) const { return 4; }

QVariant CCustomTreeTest::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const Item* item = ItemOf(index);
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case 0: return item->name;
        case 1: return item->size;
        case 2: return item->type;
        case 3: return item->date;
        default: return QString();
      }
    case Qt::UserRole:
      // Every sample row is shown, so that a designer sees the tree it lays out.
      return index.column() == 0 ? QVariant(true) : QVariant();
    case Qt::DecorationRole:
      // Column 0 alone gets a decoration, and it is a plain number, not an icon.
      if (index.column() != 0) return QVariant();
      if (item->name == QLatin1String("Desktop")) return 0;
      if (item->name == QLatin1String("MyDocuments")) return 1;
      if (item->name == QLatin1String("IE Bookmarks")) return 2;
      if (item->name == QLatin1String("MyMusic")) return 31;
      return 5;
    case Qt::CheckStateRole:
      // No value in the other columns means no check box there.
      if (index.column() != 0) return QVariant();
      if (item->name == QLatin1String("item1")) return 3;
      if (item->name == QLatin1String("item2")) return 0;
      if (item->name == QLatin1String("item3")) return 1;
      return 2;
    default:
      return QVariant();
  }
}

Qt::ItemFlags CCustomTreeTest::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

QVariant CCustomTreeTest::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers.size())
    return headers.at(section);
  return QVariant();
}

bool CCustomTreeTest::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  // Qt's base class defaults the role to EditRole, which is refused here, so callers must pass
  // DisplayRole.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers.size())
    return false;
  headers[section] = value.toString();
  // Attached views repaint the section only because of this signal.
  emit headerDataChanged(orientation, section, section);
  return true;
}
