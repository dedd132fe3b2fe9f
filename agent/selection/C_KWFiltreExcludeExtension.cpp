/*
 * Judges files by an extension list and whole vaults by ID, and converts these settings to and
 * from one text line. A listed extension earns no opinion rather than kTake, so such a file still
 * needs the selection's lists or another filter to be taken. Serialize and Unserialize have to
 * agree on the field order: mask, extension count, extensions, vault count, vault IDs.
 */
#include "agent/selection/C_KWFiltreExcludeExtension.h"

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataInfo.h"
#include "agent/selection/KWFilterRecord.h"

using namespace kwfilter;

void C_KWFiltreExcludeExtension::AddVaultID(int32_t vaultId) {
  if (!m_vaultIds.contains(vaultId)) m_vaultIds << vaultId;
}

QString C_KWFiltreExcludeExtension::Serialize() const {
  QStringList fields{MakeSerialHeader(53, 0), NumberToString(m_driveMask),
                     NumberToString(static_cast<uint64_t>(m_extensions.size()))};
  fields += m_extensions;
  fields << NumberToString(static_cast<uint64_t>(m_vaultIds.size()));
  for (int32_t id : m_vaultIds) fields << SignedToText(id);
  return JoinList(fields, '|');
}

bool C_KWFiltreExcludeExtension::Unserialize(const QString& text) {
  if (GetSerialType(text) != 53) return false;
  const QStringList fields = SplitList(text, '|');
  if (fields.size() < 3) return false;
  m_driveMask = static_cast<uint64_t>(StringToInt64(fields[1]));
  const int64_t n = StringToInt64(fields[2]);
  for (int64_t i = 3; i < n + 3 && i < fields.size(); ++i) m_extensions << fields[int(i)];
  // The vault count follows the last extension: with n = 2 the extensions are fields 3 and 4 and
  // the count is field 5. The test for a negative n keeps the index from going below zero.
  const int64_t countAt = n + 3;
  if (n >= 0 && countAt < fields.size()) {
    const int64_t m = StringToInt64(fields[int(countAt)]);
    for (int64_t i = countAt + 1; i < countAt + 1 + m && i < fields.size(); ++i)
      AddVaultID(static_cast<int32_t>(StringToInt64(fields[int(i)])));
  }
  return true;
}

int C_KWFiltreExcludeExtension::ApplyFilter(const I_KWDataInfo* record) const {
  if (!record) return kNoOpinion;
  // Comes before the extension test, so a file in a listed vault is taken whatever its extension.
  if (m_vaultIds.contains(record->GetVaultID())) return kTake;
  if (!HasCapability1(record)) return kNoOpinion;
  if (!IsFolderRecord(record))
    return m_extensions.contains(ExtensionOf(record), Qt::CaseInsensitive) ? kNoOpinion : kLeaveOut;
  if (IsDrive(record) && !DriveMatches(record, m_driveMask)) return kLeaveOut;
  return kNoOpinion;
}

I_KWDataFilter* C_KWFiltreExcludeExtension::Clone() const {
  auto* copy = new C_KWFiltreExcludeExtension;
  copy->m_extensions = m_extensions;
  copy->m_driveMask = m_driveMask;
  copy->m_vaultIds = m_vaultIds;
  return copy;
}
