/*
 * Stands between the source model and the view. Rows are filtered by a flag in the source, data
 * turns icon numbers and type words into what is shown, and lessThan orders the rows under each
 * parent. Sorting reads the source model directly, so it sees the untranslated type words and a
 * new translation cannot change which rows count as folders.
 */
#include "product/widgets/ManualSelectionProxyModel.h"

namespace {

const char* const kTypeWords[] = {"File", "Mail", "Folder", "Contact"};

bool IsString(const QVariant& v) { return v.typeId() == QMetaType::QString; }
bool IsInt(const QVariant& v) { return v.typeId() == QMetaType::Int; }

// The group a row sorts in: folders, other typed items, rows typed by int codes,
// and rows without a usable type.
int GroupOf(const QVariant& type) {
  // The match is exact: "folder" in lower case, or an empty text, falls into group 1.
  if (IsString(type)) return type.toString() == QLatin1String("Folder") ? 0 : 1;
  if (IsInt(type)) return 2;
  return 3;
}

// QString::compare promises only the sign of its result; this brings it to the -1, 0 or 1 that
// CompareRows returns.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

ManualSelectionProxyModel::ManualSelectionProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent), strip(QStringLiteral(":/widgets/treeViewIcons")), icons(kIcons) {
  // Until SetTypeTranslation is called, each type word translates to itself.
  for (const char* word : kTypeWords) {
    translationList << QString::fromLatin1(word);
    translationMap.insert(QString::fromLatin1(word), QString::fromLatin1(word));
  }
}

void ManualSelectionProxyModel::SetIconStrip(const QPixmap& pixmap) {
  strip = pixmap;
  // The strip holds five 16 by 16 icons in a row. Icon 7 has column 2 and row 1, so it is cut from
  // x 32, y 16.
  for (int i = 0; i < kIcons; ++i) icons[i] = strip.copy((i % 5) * 16, (i / 5) * 16, 16, 16);
}

QPixmap ManualSelectionProxyModel::Icon(int index) const {
  return index >= 0 && index < kIcons ? icons.at(index) : QPixmap();
}

void ManualSelectionProxyModel::SetTypeTranslation(const QStringList& list) {
  translationList = list;
  // A short list translates the words it has; the others show as they are.
  for (int i = 0; i < 4; ++i) {
    const QString word = QString::fromLatin1(kTypeWords[i]);
    // All four words are written on each call, so a word missing from a shorter list loses its
    // earlier translation.
    translationMap.insert(word, i < list.size() ? list.at(i) : word);
  }
}

QVariant ManualSelectionProxyModel::data(const QModelIndex& index, int role) const {
  if (!sourceModel()) return QVariant();
  const QVariant value = QSortFilterProxyModel::data(index, role);
  // Only an int is taken as an icon number; a value of another type passes through unchanged.
  if (role == Qt::DecorationRole && index.column() == 0 && IsInt(value)) {
    const int i = value.toInt();
    // An index outside the strip shows no icon.
    if (i < 0 || i >= kIcons) return QVariant();
    return icons.at(i);
  }
  if (role == Qt::DisplayRole && index.column() == 2) {
    // A type given as an int code shows as empty text, though CompareRows still sorts by the code.
    if (!IsString(value)) return QString();
    const QString text = value.toString();
    if (!text.isEmpty() && translationMap.contains(text)) return translationMap.value(text);
    return text;
  }
  return value;
}

bool ManualSelectionProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QAbstractItemModel* source = sourceModel();
  if (!source) return true;
  // A missing value converts to false, so a row must carry a true Qt::UserRole value in column 0
  // to be shown.
  return source->data(source->index(sourceRow, 0, sourceParent), Qt::UserRole).toBool();
}

int ManualSelectionProxyModel::CompareRows(const QModelIndex& left, const QModelIndex& right) {
  const QAbstractItemModel* model = left.model();
  // Invalid indexes and indexes of different models count as equal.
  if (!model || right.model() != model) return 0;
  auto cell = [model](const QModelIndex& at, int column) {
    return model->data(model->index(at.row(), column, at.parent()), Qt::DisplayRole);
  };
  const QVariant leftType = cell(left, 2);
  const QVariant rightType = cell(right, 2);
  const int leftGroup = GroupOf(leftType);
  const int rightGroup = GroupOf(rightType);
  if (leftGroup != rightGroup) return leftGroup < rightGroup ? -1 : 1;
  // Int type codes decide alone.
  if (leftGroup == 2) {
    const int l = leftType.toInt(), r = rightType.toInt();
    return l < r ? -1 : (l > r ? 1 : 0);
  }
  // The type group decides first, whichever column is sorted. Within a group the text of the
  // sorted column counts, and column 3 breaks ties. A folder "b" thus comes before a file "a",
  // because group 0 beats group 1 before any name is read.
  const QVariant leftText = left.data(Qt::DisplayRole);
  const QVariant rightText = right.data(Qt::DisplayRole);
  const bool leftIsText = IsString(leftText), rightIsText = IsString(rightText);
  if (leftIsText != rightIsText) return leftIsText ? -1 : 1;
  if (leftIsText) {
    const int byText = Sign(QString::compare(leftText.toString(), rightText.toString(), Qt::CaseInsensitive));
    if (byText != 0) return byText;
  }
  return Sign(QString::compare(cell(left, 3).toString(), cell(right, 3).toString(), Qt::CaseInsensitive));
}

// In a descending sort the greater row goes first. For a folder and a file CompareRows gives -1,
// so the folder is not less than the file and stands above it. An ascending sort turns the whole
// order round, and folders go last.
bool ManualSelectionProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (!sourceModel()) return false;
  // The reverse of the order the user sees first: the view starts descending.
  return CompareRows(left, right) > 0;
}
