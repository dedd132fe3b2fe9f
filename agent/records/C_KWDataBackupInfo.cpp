/*
 * Holds one backup point and moves it between three forms: the record, its serialized text, and
 * the blocks of a service reply. Both block imports share ImportPointFLU for the texts, file count
 * and space used, and differ in where the space figures come from. kNoFigure, the largest 64-bit
 * number, stands for an open figure, so it has to be tested before any arithmetic or comparison on
 * quota and free space. Ordinary copying may fill in the free space, so a copy need not equal its
 * source; ExactCopy avoids that.
 */
#include "agent/records/C_KWDataBackupInfo.h"

#include <iterator>

#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"

C_KWDataBackupInfo::C_KWDataBackupInfo() = default;

C_KWDataBackupInfo::C_KWDataBackupInfo(const C_KWDataBackupInfo& other)
    : C_KWDataBackupInfo(other, true) {}

C_KWDataBackupInfo::C_KWDataBackupInfo(const C_KWDataBackupInfo& other, bool deriveFreeSpace)
    : I_KWSerialize(),
      m_name(other.m_name),
      m_workstationId(other.m_workstationId),
      m_workstationName(other.m_workstationName),
      m_sessionName(other.m_sessionName),
      m_networkName(other.m_networkName),
      m_fileCount(other.m_fileCount),
      m_spaceUsed(other.m_spaceUsed),
      m_freeSpace(other.m_freeSpace),
      m_quota(other.m_quota),
      m_dateLastUsed(other.m_dateLastUsed),
      m_unlimited(other.m_unlimited) {
  // Only an open free space with a known quota is derived: quota 100 and 30 used give 70, and 130
  // used give 0. A free space already known is copied as it is.
  if (deriveFreeSpace && m_freeSpace == kNoFigure && m_quota != kNoFigure) {
    // Used beyond the quota leaves nothing free, never a wrapped-around figure.
    m_freeSpace = m_spaceUsed > m_quota ? 0 : m_quota - m_spaceUsed;
  }
}

C_KWDataBackupInfo::~C_KWDataBackupInfo() = default;

C_KWDataBackupInfo C_KWDataBackupInfo::ExactCopy(const C_KWDataBackupInfo& other) {
  // The returned temporary is built directly in the caller's object, so the public copy
  // constructor does not run. Returning a named local instead could go through it and derive the
  // free space.
  return C_KWDataBackupInfo(other, false);
}

bool C_KWDataBackupInfo::IsSame(const C_KWDataBackupInfo* other) const {
  // Two records are the same point when these five texts agree; figures, last-used date and the
  // unlimited flag may differ.
  return other && m_name == other->m_name && m_workstationId == other->m_workstationId &&
         m_workstationName == other->m_workstationName && m_sessionName == other->m_sessionName &&
         m_networkName == other->m_networkName;
}

void C_KWDataBackupInfo::MarkUnlimitedWhenOpen() {
  // This only ever sets the flag, so one already true stays true when the figures are known.
  if (m_quota == kNoFigure && m_freeSpace == kNoFigure) m_unlimited = true;
}

QString C_KWDataBackupInfo::Serialize() const {
  // The keys must match those in Unserialize, since values are found by name there.
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("name"), m_name);
  flu.AddValue(QStringLiteral("wsid"), m_workstationId);
  flu.AddValue(QStringLiteral("wsname"), m_workstationName);
  flu.AddValue(QStringLiteral("session"), m_sessionName);
  flu.AddValue(QStringLiteral("network"), m_networkName);
  flu.AddValue(QStringLiteral("nb"), NumberToString(m_fileCount));
  flu.AddValue(QStringLiteral("size"), NumberToString(m_spaceUsed));
  flu.AddValue(QStringLiteral("sizefree"), NumberToString(m_freeSpace));
  flu.AddValue(QStringLiteral("sizemax"), NumberToString(m_quota));
  flu.AddValue(QStringLiteral("date"), m_dateLastUsed);
  // The key reads "limited" but carries the unlimited flag as it is, and Unserialize reads it back
  // the same way.
  flu.AddValue(QStringLiteral("limited"), BoolToString(m_unlimited));
  return MakeSerialHeader(GetType(), GetClassVersion()) + flu.GetFLUString();
}

bool C_KWDataBackupInfo::Unserialize(const QString& text) {
  QString rest = text;
  int32_t type = 0;
  int32_t version = 0;
  // Both header checks come before any assignment, so a refused text leaves the record unchanged.
  if (!ParseSerialHeader(rest, type, version)) return false;
  if (type != GetType() || version != 1) return false;
  C_KWFLU flu;
  flu.SetFLUString(rest);  // whatever keys were read before a fault are used
  m_name = flu.GetValue(QStringLiteral("name"));
  m_workstationId = flu.GetValue(QStringLiteral("wsid"));
  m_workstationName = flu.GetValue(QStringLiteral("wsname"));
  m_sessionName = flu.GetValue(QStringLiteral("session"));
  m_networkName = flu.GetValue(QStringLiteral("network"));
  m_fileCount = static_cast<uint32_t>(StringToInt64(flu.GetValue(QStringLiteral("nb"))));
  m_spaceUsed = static_cast<uint64_t>(StringToInt64(flu.GetValue(QStringLiteral("size"))));
  m_freeSpace = static_cast<uint64_t>(StringToInt64(flu.GetValue(QStringLiteral("sizefree"))));
  m_quota = static_cast<uint64_t>(StringToInt64(flu.GetValue(QStringLiteral("sizemax"))));
  m_dateLastUsed = flu.GetValue(QStringLiteral("date"));
  m_unlimited = StringToBool(flu.GetValue(QStringLiteral("limited")));
  // Runs after the stored flag is read, since it may turn that flag on but must not be overwritten
  // by it.
  MarkUnlimitedWhenOpen();
  return true;
}

bool C_KWDataBackupInfo::ImportFLU(const C_KWFLU* block) { return ImportFLU(block, nullptr); }

bool C_KWDataBackupInfo::ImportFLU(const C_KWFLU* block, const C_KWDataBackupInfo* like) {
  if (!block) return false;
  ImportPointFLU(*block, like);
  // In these casts a signed -1 turns into UINT64_MAX, which is kNoFigure.
  m_quota = static_cast<uint64_t>(block->GetNumber(QStringLiteral("user_space_quota")));
  m_freeSpace = static_cast<uint64_t>(block->GetNumber(QStringLiteral("user_space_free")));
  m_unlimited = block->GetNumber(QStringLiteral("backup_unlimited")) != 0;
  // Has to follow both figures and the block's own flag, because it reads the former and may raise
  // the latter.
  MarkUnlimitedWhenOpen();
  // Free space is held to the quota: 150 free under a quota of 100 becomes 100. An open quota sets
  // no bound.
  if (m_quota != kNoFigure && m_freeSpace > m_quota) m_freeSpace = m_quota;
  return true;
}

void C_KWDataBackupInfo::ImportListedFLU(const C_KWFLU& block, const C_KWDataBackupInfo* like, uint64_t quota,
                                         uint64_t freeSpace, bool unlimited) {
  // The three account figures are then stored as given, without the clamping or the open-figure
  // check of ImportFLU, so the caller has to pass them already settled.
  ImportPointFLU(block, like);
  m_quota = quota;
  m_freeSpace = freeSpace;
  m_unlimited = unlimited;
}

void C_KWDataBackupInfo::ImportPointFLU(const C_KWFLU& block, const C_KWDataBackupInfo* like) {
  // The order matters: the numbers passed to text() and the indexes into `at` below are places in
  // this array, with 5 and 6 the figures and 7 the date.
  static const QString kKeys[] = {QStringLiteral("backup_name"),      QStringLiteral("workstation_id"),
                                  QStringLiteral("workstation_name"), QStringLiteral("session_name"),
                                  QStringLiteral("network_name"),     QStringLiteral("nb_files"),
                                  QStringLiteral("backup_space_used"), QStringLiteral("date_last_used")};
  constexpr int kCount = static_cast<int>(std::size(kKeys));
  // The blocks of a listing share a few shapes: each key is looked for once a shape.
  thread_local C_KWFLU::KeyPlaces places(kKeys, kCount);
  qsizetype at[kCount];
  // Fills `at` with one position per key for this block; the reads below use these positions
  // instead of searching by name again.
  places.Find(block, at);
  static const QString kNone;
  // The member pointer picks the same field from `like` as the one being filled. Both branches are
  // const QString objects, so the choice passes a reference and copies no text; without `like`,
  // the empty kNone stands in.
  auto text = [&](int key, const QString C_KWDataBackupInfo::*field) {
    return block.GetValueAt(at[key], like ? like->*field : kNone);
  };
  m_name = text(0, &C_KWDataBackupInfo::m_name);
  m_workstationId = text(1, &C_KWDataBackupInfo::m_workstationId);
  m_workstationName = text(2, &C_KWDataBackupInfo::m_workstationName);
  m_sessionName = text(3, &C_KWDataBackupInfo::m_sessionName);
  m_networkName = text(4, &C_KWDataBackupInfo::m_networkName);
  // Figures are read as StringToInt64 reads their texts, without making the texts.
  m_fileCount = static_cast<uint32_t>(block.GetNumberAt(at[5]));
  m_spaceUsed = static_cast<uint64_t>(block.GetNumberAt(at[6]));
  m_dateLastUsed = text(7, &C_KWDataBackupInfo::m_dateLastUsed);
}
