/*
 * Keeps a hash of non-negative int pairs in which the first value of a key wins, and turns it to
 * and from '|'-separated text; reading goes through Set, so texts obey the same rules as callers.
 */
#include "agent/selection/C_KWVaultToRestore.h"

#include <QStringList>

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWText.h"
#include "agent/selection/KWFilterRecord.h"

void C_KWVaultToRestore::Set(int32_t key, int32_t value) {
  if (key < 0 || value < 0 || m_map.contains(key)) return;
  m_map.insert(key, value);
}

int32_t C_KWVaultToRestore::Value(int32_t key) const {
  if (key < 0) return -1;
  return m_map.value(key, -1);
}

int32_t C_KWVaultToRestore::KeyOf(int32_t value) const {
  for (auto it = m_map.constBegin(); it != m_map.constEnd(); ++it)
    if (it.value() == value) return it.key();
  // -1 can mean "absent" because Set lets no negative key in.
  return -1;
}

QString C_KWVaultToRestore::Serialize() const {
  QStringList fields{MakeSerialHeader(202, 0), NumberToString(static_cast<uint64_t>(m_map.size()))};
  // QHash has no fixed order, so the order of pairs in the text may vary.
  for (auto it = m_map.constBegin(); it != m_map.constEnd(); ++it)
    fields << kwfilter::SignedToText(it.key()) << kwfilter::SignedToText(it.value());
  return JoinList(fields, '|');
}

bool C_KWVaultToRestore::Unserialize(const QString& text) {
  if (GetSerialType(text) != 202) return false;
  const QStringList fields = SplitList(text, '|');
  if (fields.size() < 2) return false;
  const int64_t pairs = StringToInt64(fields[1]);
  if (pairs <= 0) return true;
  // Header and count take two fields: 2 pairs need 6. Surplus fields are ignored.
  if (fields.size() < 2 * pairs + 2) return false;
  for (int64_t i = 0; i < pairs; ++i)
    Set(static_cast<int32_t>(StringToInt64(fields[int(2 + 2 * i)])),
        static_cast<int32_t>(StringToInt64(fields[int(3 + 2 * i)])));
  return true;
}
