/*
 * Turns a set of filter groups and multi-selections into a short text plus two saved value lists,
 * and builds the set again from them. The text holds only a type header, the base path and two
 * counts, so reading it back needs the lists still present under that path. Both directions share
 * one key scheme, built from group and entry indexes. The queries ask the multi-selections in turn
 * and leave the filter groups alone.
 */
#include "agent/selection/C_KWBackupStrategy.h"

#include <QStringList>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWText.h"
#include "agent/protocol/ValueList.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/selection/C_KWMultiSelection.h"
#include "agent/selection/I_KWDataFilter.h"
#include "agent/selection/KWSelectionClasses.h"

namespace {
constexpr int kCryptVersion = 3;
// The callers here pass only sizes and loop indexes, which are never negative, so the cast to
// unsigned keeps the value.
QString Num(int64_t value) { return NumberToString(static_cast<uint64_t>(value)); }
}  // namespace

C_KWBackupStrategy::~C_KWBackupStrategy() {
  // Only objects made by Unserialize are in these two lists; pointers given to the Add methods are
  // left alone. Pointers got from a strategy that was read back end with it.
  qDeleteAll(m_ownedFilters);
  qDeleteAll(m_ownedMultis);
}

// Null filters are dropped and later ones move up, but a group left empty is still added, so group
// indexes follow the order of the calls.
void C_KWBackupStrategy::AddFilterGroup(const QList<I_KWDataFilter*>& group) {
  QList<I_KWDataFilter*> copy;
  for (I_KWDataFilter* filter : group)
    if (filter) copy << filter;
  m_groups << copy;
}

QList<I_KWDataFilter*> C_KWBackupStrategy::GetFilterGroup(int index) const {
  if (index < 0 || index >= m_groups.size()) return {};
  return m_groups[index];
}

void C_KWBackupStrategy::AddMultiSelection(C_KWMultiSelection* multi) {
  // Keeping null out here lets the counting and query loops use each entry unchecked.
  if (multi) m_multis << multi;
}

C_KWMultiSelection* C_KWBackupStrategy::GetMultiSelection(int index) const {
  if (index < 0 || index >= m_multis.size()) return nullptr;
  return m_multis[index];
}

int C_KWBackupStrategy::SelectionCount() const {
  int count = 0;
  for (const C_KWMultiSelection* multi : m_multis) count += multi->SelectionCount();
  return count;
}

bool C_KWBackupStrategy::IsTaken(const I_KWDataInfo* record) const {
  if (!record) return false;
  for (const C_KWMultiSelection* multi : m_multis)
    if (multi->IsTaken(record)) return true;
  return false;
}

bool C_KWBackupStrategy::IsTakenOrAbove(const I_KWDataInfo* record) const {
  if (!record) return false;
  for (const C_KWMultiSelection* multi : m_multis)
    if (multi->IsTakenOrAbove(record)) return true;
  return false;
}

// The names are appended directly to basePath, so it must already end in its separator.
QString C_KWBackupStrategy::SerializeTo(const QString& basePath) const {
  const QString text = JoinList(
      {MakeSerialHeader(201, 0), basePath, Num(m_groups.size()), Num(m_multis.size())}, '|');

  ValueList filters(basePath + QStringLiteral("GlobalFilter"));
  for (int i = 0; i < m_groups.size(); ++i) {
    // A group of two filters at index 0 gives "0" = 2, then "0#0" and "0#1".
    filters.Set(Num(i), Num(m_groups[i].size()));
    for (int j = 0; j < m_groups[i].size(); ++j) {
      if (m_groups[i][j])
        filters.Set(Num(i) + QLatin1Char('#') + Num(j), m_groups[i][j]->Serialize());
    }
  }
  filters.Save(true, kCryptVersion);

  ValueList selections(basePath + QStringLiteral("SelectionList"));
  for (int i = 0; i < m_multis.size(); ++i) {
    if (!m_multis[i]) continue;
    const QString folder = basePath + QLatin1Char('#') + Num(i) + QLatin1Char('/');
    selections.Set(Num(i), m_multis[i]->SerializeTo(folder));
  }
  selections.Save(true, kCryptVersion);
  return text;
}

QString C_KWBackupStrategy::Serialize() const {
  I_KWAppCenter* centre = GetAppCenter();
  return SerializeTo(centre ? centre->GetTempDir() : QString());
}

// Appends to what the strategy already holds, so start from a fresh one.
bool C_KWBackupStrategy::Unserialize(const QString& text) {
  RegisterSelectionClasses();
  if (GetSerialType(text) != 201) return false;
  const QStringList fields = SplitList(text, '|');
  if (fields.size() < 4) return false;
  const QString base = fields[1];
  const int64_t groups = StringToInt64(fields[2]);
  const int64_t multis = StringToInt64(fields[3]);

  ValueList filters(base + QStringLiteral("GlobalFilter"));
  if (!filters.Load(true, false)) return false;
  for (int64_t i = 0; i < groups; ++i) {
    QList<I_KWDataFilter*> group;
    const int64_t size = StringToInt64(filters.Get(Num(i)));
    for (int64_t j = 0; j < size; ++j) {
      I_KWSerialize* made = nullptr;
      // An entry that can't be made is skipped, so the group may end up shorter than its stored
      // size.
      if (!C_KWDataUtils::CreateFromSerialized(filters.Get(Num(i) + QLatin1Char('#') + Num(j)), &made))
        continue;
      // Another kind of object is no filter of the group.
      auto* filter = dynamic_cast<I_KWDataFilter*>(made);
      if (!filter) {
        delete made;
        continue;
      }
      group << filter;
      m_ownedFilters << filter;
    }
    m_groups << group;
  }

  ValueList selections(base + QStringLiteral("SelectionList"));
  if (!selections.Load(true, false)) return false;
  for (int64_t i = 0; i < multis; ++i) {
    I_KWSerialize* made = nullptr;
    if (!C_KWDataUtils::CreateFromSerialized(selections.Get(Num(i)), &made)) continue;
    auto* multi = dynamic_cast<C_KWMultiSelection*>(made);
    if (!multi) {
      delete made;
      continue;
    }
    // Listed twice: m_multis for use, m_ownedMultis for deletion.
    m_multis << multi;
    m_ownedMultis << multi;
  }
  return true;
}
