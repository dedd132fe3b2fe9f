/*
 * Answers questions about a record's path, name, kind and attributes in one place, using the
 * named-record class where the record is one and falling back to its ID otherwise; most helpers
 * turn a null record into an empty text or false.
 */
#include "agent/selection/KWFilterRecord.h"

#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataWithName.h"

namespace kwfilter {

QString FullPathOf(const I_KWDataInfo* record) {
  if (!record) return QString();
  if (auto* named = dynamic_cast<const C_KWDataWithName*>(record)) return named->GetFullPath();
  return record->GetID();
}

QString NameOf(const I_KWDataInfo* record) {
  if (!record) return QString();
  if (auto* named = dynamic_cast<const C_KWDataWithName*>(record)) return named->GetName();
  return LastPathComponent(record->GetID());
}

bool IsFolderRecord(const I_KWDataInfo* record) { return record && record->GetType() == 2; }

bool HasCapability1(const I_KWDataInfo* record) { return record && record->SupportsOperation(1); }

bool IsDrive(const I_KWDataInfo* record) {
  return record && (record->GetAttributes() & 0x4000ULL) != 0;
}

// The record must not be null. Only the mask is tested here, so the drive bit is the caller's
// check.
bool DriveMatches(const I_KWDataInfo* record, uint64_t mask) {
  return (record->GetAttributes() & mask) != 0;
}

QString ExtensionOf(const I_KWDataInfo* record) { return FileExtension(FullPathOf(record)); }

QString SignedToText(int32_t value) {
  // Sign extension comes first: -1 becomes 18446744073709551615, not 4294967295.
  return NumberToString(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

}  // namespace kwfilter
