/*
 * Decides whether a backup takes a data record, using include and exclude lists plus filters, and
 * keeps these in a text file. A verdict starts at the record itself and climbs its parents until a
 * list names one; the filters are asked afterwards and can still veto. Records and filters are
 * stored as clones, which the selection owns and deletes. Adding a folder to the include or
 * exclude list first drops the entries below it, so parents have to be added before children.
 * Loading a file fills the lists directly, without that clearing.
 */
#include "agent/selection/C_KWDataInfoSelection.h"

#include <QByteArray>
#include <QDir>
#include <algorithm>
#include <memory>

#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/VersionTag.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFile.h"
#include "agent/records/C_KWVersionInfo.h"
#include "agent/selection/I_KWDataFilter.h"
#include "agent/selection/KWFilterRecord.h"
#include "agent/selection/KWSelectionClasses.h"

using namespace kwfilter;

namespace {

// ToFiles writes this number and FromFiles demands it, so after a change existing selection files
// are refused.
constexpr uint8_t kFileVersion = 2;
const char kFilterMark[] = "-FILTER-";

void LogError(const QString& message) {
  I_KWAppCenter* centre = GetAppCenter();
  C_KWReportManager* reports = centre ? centre->GetReportManager() : nullptr;
  if (!reports || reports->GetLevel() <= 0) return;
  KWLog(1, 2048, 0, QStringLiteral("   -Error-") + message);
}

// Long paths are shown by their end.
QString ShownPath(const QString& path) {
  return path.size() <= 53 ? path : QStringLiteral("...") + path.mid(51);
}

QString Normalised(const QString& path) {
  // The leading slash makes a/b and /a/b compare equal in the path tests.
  return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

bool IsVersioned(const I_KWDataInfo* record) {
  const C_KWVersionInfo* version = record->GetVersionInfo();
  return version && version->GetVersionID() != 0;
}

int SlashCount(const I_KWDataInfo* record) {
  return static_cast<int>(record->GetPath().count(QLatin1Char('/')));
}

}  // namespace

C_KWDataInfoSelection::C_KWDataInfoSelection() { RegisterSelectionClasses(); }

C_KWDataInfoSelection::~C_KWDataInfoSelection() {
  ClearListsUnlocked();
  ClearFiltersUnlocked();
}

// --- membership -------------------------------------------------------------

bool C_KWDataInfoSelection::IsMember(const QList<I_KWDataInfo*>& list, const I_KWDataInfo* record) {
  if (!record) return false;
  const bool folder = IsFolderRecord(record);
  QString path;
  if (folder) path = Normalised(FullPathOf(record));
  for (const I_KWDataInfo* entry : list) {
    if (entry->GetVaultID() != record->GetVaultID()) continue;
    // Two folders in one vault match by full path alone; other pairs are left to IsSame.
    if (folder && IsFolderRecord(entry)) {
      if (Normalised(FullPathOf(entry)) == path) return true;
    } else if (record->IsSame(entry)) {
      return true;
    }
  }
  return false;
}

bool C_KWDataInfoSelection::HasBelow(const QList<I_KWDataInfo*>& list, const I_KWDataInfo* folder) {
  if (!IsFolderRecord(folder) || !HasCapability1(folder)) return false;
  // The full path ends with "/", so a sibling whose name merely starts the
  // same way is not below.
  const QString prefix = Normalised(FullPathOf(folder));
  for (const I_KWDataInfo* entry : list) {
    if (entry->GetVaultID() != folder->GetVaultID()) continue;
    if (Normalised(entry->GetPath()).startsWith(prefix, Qt::CaseSensitive)) return true;
  }
  return false;
}

bool C_KWDataInfoSelection::IsIncluded(const I_KWDataInfo* record) const {
  return IsMember(m_include, record);
}
bool C_KWDataInfoSelection::IsExcluded(const I_KWDataInfo* record) const {
  return IsMember(m_exclude, record);
}
bool C_KWDataInfoSelection::HasIncludedBelow(const I_KWDataInfo* folder) const {
  return HasBelow(m_include, folder);
}
bool C_KWDataInfoSelection::HasExcludedBelow(const I_KWDataInfo* folder) const {
  return HasBelow(m_exclude, folder);
}

// Climbs from the record through its parents and lets the nearest listed one decide; on the same
// level exclude beats include. With folder /a included and /a/b excluded, /a/b/c is left out
// through /a/b, while /a/d is taken through /a.
int C_KWDataInfoSelection::InheritedVerdict(const I_KWDataInfo* record) const {
  for (const I_KWDataInfo* r = record; r; r = r->GetParent()) {
    if (IsExcluded(r)) return kLeaveOut;
    if (IsIncluded(r)) return kTake;
    // A root folder or a versioned record is tested itself but takes over nothing from further up,
    // so the climb stops here.
    if (C_KWDataUtils::IsRootFolder(r) || IsVersioned(r)) return kNoOpinion;
  }
  return kNoOpinion;
}

// --- verdicts ---------------------------------------------------------------

int C_KWDataInfoSelection::ApplyFilters(const I_KWDataInfo* record) const {
  int listVerdict = kNoOpinion;
  if (record) {
    if (IsExcluded(record)) return kLeaveOut;
    if (IsIncluded(record)) {
      listVerdict = kTake;
    } else if (!C_KWDataUtils::IsRootFolder(record) && !IsVersioned(record)) {
      listVerdict = InheritedVerdict(record->GetParent());
      if (listVerdict == kLeaveOut) return kLeaveOut;
    }
  }
  if (m_filters.empty()) return listVerdict;
  int remembered = kNoOpinion;
  for (const I_KWDataFilter* filter : m_filters) {
    const int verdict = filter->ApplyFilter(record);
    // One veto is enough, whatever the filters before it said; otherwise the last filter with an
    // opinion counts.
    if (verdict == kLeaveOut) return kLeaveOut;
    if (verdict != kNoOpinion) remembered = verdict;
  }
  if (remembered == kNoOpinion) return listVerdict;
  // An include outweighs a filter's softer answer: an included folder for which a filter says
  // kLookInside stays kTake.
  return listVerdict == kTake ? kTake : remembered;
}

int C_KWDataInfoSelection::StateFromExcluded(const I_KWDataInfo* record) const {
  return HasIncludedBelow(record) ? 2 : 0;
}
int C_KWDataInfoSelection::StateFromIncluded(const I_KWDataInfo* record) const {
  return HasExcludedBelow(record) ? 3 : 1;
}

// Rates a record by the lists alone, without the filters: 1 taken, 3 taken with excludes below, 0
// left out, 2 not taken itself but with includes below, -1 untouched or null. If folder /a is
// included and folder /a/b excluded, /a gives 3 and /a/b gives 0; including /a/b/c as well turns
// /a/b into 2.
int C_KWDataInfoSelection::SelectionState(const I_KWDataInfo* record) const {
  if (!record) return -1;
  if (IsExcluded(record)) return StateFromExcluded(record);
  if (IsIncluded(record)) return StateFromIncluded(record);
  if (!C_KWDataUtils::IsRootFolder(record) && !IsVersioned(record)) {
    const int inherited = InheritedVerdict(record->GetParent());
    if (inherited == kLeaveOut) return StateFromExcluded(record);
    if (inherited == kTake) return StateFromIncluded(record);
  }
  return HasIncludedBelow(record) ? 2 : -1;
}

// --- changes ----------------------------------------------------------------

bool C_KWDataInfoSelection::Add(const I_KWDataInfo* record, int listKind) {
  if (!record) return false;
  std::lock_guard<std::mutex> lock(m_guard);
  if (listKind == kInclude || listKind == kExclude) {
    // The unlocked variant is needed because m_guard is already held, and one thread cannot lock a
    // std::mutex twice.
    RemoveItemUnlocked(record);
    (listKind == kInclude ? m_include : m_exclude).append(record->Clone());
  } else if (listKind == kStar) {
    m_star.append(record->Clone());
  }
  return true;
}

bool C_KWDataInfoSelection::RemoveItem(const I_KWDataInfo* record) {
  return RemoveItemUnlocked(record);
}

bool C_KWDataInfoSelection::RemoveItemUnlocked(const I_KWDataInfo* record) {
  if (!record) return false;
  bool removed = IsFolderRecord(record) && RemoveUnder(record);
  for (QList<I_KWDataInfo*>* list : {&m_include, &m_exclude, &m_star}) {
    // Counts down so that takeAt does not shift entries still to be visited.
    for (qsizetype i = list->size() - 1; i >= 0; --i) {
      if (!record->IsSame(list->at(i))) continue;
      delete list->takeAt(i);
      removed = true;
    }
  }
  return removed;
}

// Deletes include and exclude entries of the same vault whose path starts with the folder's full
// path; star records stay.
bool C_KWDataInfoSelection::RemoveUnder(const I_KWDataInfo* folder) {
  if (!folder) return false;
  const QString prefix = FullPathOf(folder);
  bool removed = false;
  for (QList<I_KWDataInfo*>* list : {&m_include, &m_exclude}) {
    for (qsizetype i = list->size() - 1; i >= 0; --i) {
      const I_KWDataInfo* entry = list->at(i);
      if (entry->GetVaultID() != folder->GetVaultID()) continue;
      if (!entry->GetPath().startsWith(prefix, Qt::CaseSensitive)) continue;
      delete list->takeAt(i);
      removed = true;
    }
  }
  return removed;
}

bool C_KWDataInfoSelection::AddFilter(const I_KWDataFilter* filter) {
  if (!filter) return false;
  m_filters.push_back(filter->Clone());
  return true;
}

bool C_KWDataInfoSelection::RemoveFilter(const I_KWDataFilter* filter) {
  if (!filter) return false;
  bool removed = false;
  for (auto it = m_filters.begin(); it != m_filters.end();) {
    // Compares addresses, so the pointer has to come from GetFilters; AddFilter stored only a
    // clone of what it was given. After a match the caller's pointer is dead.
    if (*it == filter) {
      delete *it;
      it = m_filters.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

// Existing entries survive unless an added record replaces them or an added folder clears them.
// Merge takes no lock itself, because Add locks for each record.
bool C_KWDataInfoSelection::Merge(I_KWDataInfoSelection* other) {
  if (!other) return false;
  const QList<I_KWDataInfo*> star = other->GetStarred();
  const QList<I_KWDataInfo*> include = other->GetIncludedSorted();
  const QList<I_KWDataInfo*> exclude = other->GetExcluded();
  // Shallow records first, so that deeper ones of the other selection survive
  // the clearing below an added folder.
  qsizetype left = star.size() + include.size() + exclude.size();
  // Each round adds the records whose path has that many slashes: /a/b/ has 3 and waits for round
  // 3. A record has just one such number, so left reaches 0.
  for (int depth = 0; left > 0; ++depth) {
    for (const auto& [list, kind] : {std::pair{&star, kStar}, std::pair{&include, kInclude},
                                     std::pair{&exclude, kExclude}}) {
      for (const I_KWDataInfo* record : *list) {
        if (SlashCount(record) != depth) continue;
        Add(record, kind);
        --left;
      }
    }
  }
  // GetFilters belongs to the concrete class, so another implementation contributes its records
  // only.
  if (auto* concrete = dynamic_cast<C_KWDataInfoSelection*>(other)) {
    for (const I_KWDataFilter* filter : concrete->GetFilters()) AddFilter(filter);
  }
  return true;
}

void C_KWDataInfoSelection::Clear() {
  ClearLists();
  ClearFilters();
}

void C_KWDataInfoSelection::ClearLists() {
  std::lock_guard<std::mutex> lock(m_guard);
  ClearListsUnlocked();
}

void C_KWDataInfoSelection::ClearFilters() {
  std::lock_guard<std::mutex> lock(m_guard);
  ClearFiltersUnlocked();
}

void C_KWDataInfoSelection::ClearListsUnlocked() {
  for (QList<I_KWDataInfo*>* list : {&m_include, &m_exclude, &m_star}) {
    qDeleteAll(*list);
    list->clear();
  }
}

void C_KWDataInfoSelection::ClearFiltersUnlocked() {
  for (I_KWDataFilter* filter : m_filters) delete filter;
  m_filters.clear();
}

// --- getters ----------------------------------------------------------------

QList<int32_t> C_KWDataInfoSelection::GetVaultIDs() const {
  QList<int32_t> ids;
  for (const QList<I_KWDataInfo*>* list : {&m_include, &m_star}) {
    for (const I_KWDataInfo* record : *list)
      if (!ids.contains(record->GetVaultID())) ids << record->GetVaultID();
  }
  return ids;
}

QList<I_KWDataInfo*> C_KWDataInfoSelection::GetIncludedSorted() const {
  // Copies the pointers, not the records, which the selection still owns. Records whose IDs differ
  // only in case keep their list order.
  QList<I_KWDataInfo*> sorted = m_include;
  std::stable_sort(sorted.begin(), sorted.end(), [](const I_KWDataInfo* a, const I_KWDataInfo* b) {
    return a->GetID().compare(b->GetID(), Qt::CaseInsensitive) < 0;
  });
  return sorted;
}

// Keeps the records that lie under no other folder of the include and star lists taken together.
// With folders /a and /a/b included, only /a is returned.
QList<I_KWDataInfo*> C_KWDataInfoSelection::GetTopItems() const {
  const QList<I_KWDataInfo*> all = GetIncludedSorted() + m_star;
  QList<I_KWDataInfo*> top;
  for (I_KWDataInfo* a : all) {
    bool nested = false;
    for (const I_KWDataInfo* b : all) {
      if (b == a || !IsFolderRecord(b)) continue;
      if (a->GetPath().startsWith(FullPathOf(b), Qt::CaseSensitive)) {
        nested = true;
        break;
      }
    }
    if (!nested) top << a;
  }
  return top;
}

// --- selection file ---------------------------------------------------------

bool C_KWDataInfoSelection::ToFiles(const QString& path) {
  QString folder = path;
  qsizetype cut = folder.lastIndexOf(QLatin1Char('/'));
  if (cut < 0) cut = folder.lastIndexOf(QLatin1Char('\\'));
  if (cut >= 0) MakePath(folder.left(cut + 1));

  QByteArray bytes;
  {
    std::lock_guard<std::mutex> lock(m_guard);
    const VersionTag tag(1, kFileVersion);
    bytes.append(reinterpret_cast<const char*>(tag.Data()), 4);
    for (const auto& [list, prefix] : {std::pair{&m_include, '+'}, std::pair{&m_exclude, '-'},
                                       std::pair{&m_star, '*'}}) {
      for (const I_KWDataInfo* record : *list) {
        bytes += prefix;
        bytes += record->Serialize().toUtf8();
        bytes += '\n';
      }
    }
    bytes += kFilterMark;
    bytes += '\n';
    for (const I_KWDataFilter* filter : m_filters) {
      bytes += filter->Serialize().toUtf8();
      bytes += '\n';
    }
  }
  // Written beside and renamed over: a failed write keeps the previous file.
  bool opened = false;
  if (KWReplaceFile(path, bytes, false, 1, &opened)) return true;
  if (!opened) LogError(QStringLiteral("C_KWDataInfoSelection::ToFiles() > cannot open file ") + ShownPath(path));
  return false;
}

bool C_KWDataInfoSelection::FromFiles(const QString& path) {
  // A missing file counts as success and leaves the present content untouched, as clearing follows
  // only after this test.
  if (!FileExists(path)) return true;
  // Clear locks m_guard itself and has to finish before the lock below is taken. From here on, a
  // file that cannot be opened or has the wrong version leaves the selection empty.
  Clear();
  C_KWFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LogError(QStringLiteral("C_KWDataInfoSelection::FromFiles() > cannot open file ") + ShownPath(path));
    return false;
  }
  if (file.ReadVersionTag() != kFileVersion) {
    file.close();
    return false;
  }
  std::lock_guard<std::mutex> lock(m_guard);
  bool records = true;
  while (!file.atEnd()) {
    QString line = QString::fromUtf8(file.readLine());
    TrimLineEnds(line);
    // The mark starts with '-' and has to be tested before the prefixes, or it would be treated as
    // an exclude record.
    if (records && line == QLatin1String(kFilterMark)) {
      records = false;
      continue;
    }
    I_KWSerialize* made = nullptr;
    if (!records) {
      // A line that cannot be turned into an object is skipped, and loading goes on.
      if (!C_KWDataUtils::CreateFromSerialized(line, &made)) continue;
      // Only filters belong after the mark.
      if (auto* filter = dynamic_cast<I_KWDataFilter*>(made))
        m_filters.push_back(filter);
      else
        delete made;
      continue;
    }
    QList<I_KWDataInfo*>* list = nullptr;
    if (line.startsWith(QLatin1Char('+')))
      list = &m_include;
    else if (line.startsWith(QLatin1Char('-')))
      list = &m_exclude;
    else if (line.startsWith(QLatin1Char('*')))
      list = &m_star;
    if (!list) {
      LogError(QStringLiteral("C_KWDataInfoSelection::FromFiles() no prefixe +-* before datainfo : ") + line);
      continue;
    }
    if (!C_KWDataUtils::CreateFromSerialized(line.mid(1), &made)) continue;
    // Only records belong before the mark.
    if (auto* record = dynamic_cast<I_KWDataInfo*>(made))
      list->append(record);
    else
      delete made;
  }
  file.close();
  return true;
}
