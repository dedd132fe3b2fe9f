/*
 * Keeps cloned records and their status codes in two parallel lists and derives one overall result
 * from the codes. AddItem is the one place that appends, and it extends both lists together so
 * that an index means the same record in each. The object owns the clones and deletes them in its
 * destructor.
 */
#include "agent/commands/C_KWVaultResult.h"

#include "agent/records/C_KWDataInfo.h"

C_KWVaultResult::~C_KWVaultResult() {
  for (I_KWDataInfo* item : m_items) delete item;
}

int C_KWVaultResult::GetResult() const {
  if (m_status.isEmpty()) return 1;
  // Statuses 0, 0, 0 give 0, while 0, 5 gives 1.
  for (int status : m_status)
    if (status != m_status.first()) return 1;
  return m_status.first();
}

int C_KWVaultResult::AddItems(const QList<I_KWDataInfo*>& items) {
  for (const I_KWDataInfo* item : items) AddItem(item, 1);
  return static_cast<int>(items.size());
}

// The pointer stays owned by this object; null means either a bad index or a record added as null.
I_KWDataInfo* C_KWVaultResult::GetItem(int index) const {
  return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

int C_KWVaultResult::GetStatus(int index) const {
  return index >= 0 && index < m_status.size() ? m_status[index] : 1;
}

int C_KWVaultResult::SetAllStatus(int status) {
  for (int& s : m_status) s = status;
  return static_cast<int>(m_status.size());
}

void C_KWVaultResult::SetStatus(int index, int status) {
  if (index >= 0 && index < m_status.size()) m_status[index] = status;
}

void C_KWVaultResult::AddItem(const I_KWDataInfo* item, int status) {
  m_items.append(item ? item->Clone() : nullptr);
  m_status.append(status);
}
