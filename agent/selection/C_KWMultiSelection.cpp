/*
 * Asks several selections in turn about a record and saves or restores them as a group. The text
 * holds just the base path and the IDs, while the contents go into one file per selection, so
 * those files have to be there when the text is read. m_selections lists what is asked, m_owned
 * what the destructor deletes; a selection from outside has to outlive its use here.
 */
#include "agent/selection/C_KWMultiSelection.h"

#include <QStringList>
#include <memory>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWText.h"
#include "agent/selection/C_KWDataInfoSelection.h"
#include "agent/selection/I_KWDataFilter.h"
#include "agent/selection/KWFilterRecord.h"

C_KWMultiSelection::C_KWMultiSelection() = default;

C_KWMultiSelection::~C_KWMultiSelection() {
  for (C_KWDataInfoSelection* selection : m_owned) delete selection;
}

bool C_KWMultiSelection::AddSelection(C_KWDataInfoSelection* selection) {
  if (!selection) return false;
  if (selection->GetIncludedSorted().isEmpty() && selection->GetStarred().isEmpty()) return true;
  m_selections.push_back(selection);
  return true;
}

C_KWDataInfoSelection* C_KWMultiSelection::GetSelection(int index) const {
  if (index < 0 || index >= SelectionCount()) return nullptr;
  return m_selections[size_t(index)];
}

// Selections are asked in the order of adding, and the first that takes the record wins; -1 means
// none did.
int C_KWMultiSelection::FindSelectionID(const I_KWDataInfo* record) const {
  for (const C_KWDataInfoSelection* selection : m_selections)
    if (selection->ApplyFilters(record) == kwfilter::kTake) return selection->GetID();
  return -1;
}

bool C_KWMultiSelection::IsTaken(const I_KWDataInfo* record) const {
  if (!record) return false;
  for (const C_KWDataInfoSelection* selection : m_selections)
    if (selection->ApplyFilters(record) == kwfilter::kTake) return true;
  return false;
}

// Also true for a folder that is not taken but leads to an include: with /a/b included, folder /a
// passes.
bool C_KWMultiSelection::IsTakenOrAbove(const I_KWDataInfo* record) const {
  if (!record) return false;
  for (const C_KWDataInfoSelection* selection : m_selections)
    if (selection->ApplyFilters(record) == kwfilter::kTake || selection->HasIncludedBelow(record))
      return true;
  return false;
}

bool C_KWMultiSelection::IsEmpty() const {
  for (const C_KWDataInfoSelection* selection : m_selections)
    if (!selection->GetIncludedSorted().isEmpty() || !selection->GetStarred().isEmpty()) return false;
  return true;
}

// Base /tmp/ with selections 3 and 8 gives the fields /tmp/, 2, 3, 3, 8, 8 behind the header, and
// the files /tmp/select3 and /tmp/select8. The base is put straight before the name, so a folder
// needs its trailing slash; equal IDs would share one file.
QString C_KWMultiSelection::SerializeTo(const QString& basePath) const {
  QStringList fields{MakeSerialHeader(200, 0), basePath,
                     NumberToString(static_cast<uint64_t>(m_selections.size()))};
  for (C_KWDataInfoSelection* selection : m_selections) {
    if (!selection) continue;
    const QString id = kwfilter::SignedToText(selection->GetID());
    selection->ToFiles(basePath + QStringLiteral("select") + id);
    fields << id << id;
  }
  return JoinList(fields, '|');
}

QString C_KWMultiSelection::Serialize() const {
  I_KWAppCenter* centre = GetAppCenter();
  return SerializeTo(centre ? centre->GetTempDir() : QString());
}

bool C_KWMultiSelection::Unserialize(const QString& text) {
  if (GetSerialType(text) != 200) return false;
  const QStringList fields = SplitList(text, '|');
  if (fields.size() < 3) return false;
  const QString base = fields[1];
  const int64_t count = StringToInt64(fields[2]);
  if (count < 1) return true;
  // Each selection has two fields, file suffix and ID, behind three leading ones: two selections
  // need 7.
  if (fields.size() < 2 * count + 3) return false;
  for (int64_t i = 0; i < count; ++i) {
    const QString suffix = fields[int(3 + 2 * i)];
    const int32_t id = static_cast<int32_t>(StringToInt64(fields[int(4 + 2 * i)]));
    auto selection = std::make_unique<C_KWDataInfoSelection>();
    if (!selection->FromFiles(base + QStringLiteral("select") + suffix)) return false;
    selection->SetID(id);
    AddSelection(selection.get());
    // Owned even when AddSelection passed it over for having no include or star records, so the
    // destructor still deletes it.
    m_owned.push_back(selection.release());
  }
  return true;
}
