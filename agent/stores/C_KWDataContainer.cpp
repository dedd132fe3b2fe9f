/*
 * Wraps one record file behind the container interface and turns it into text and back. The calls
 * pass straight to that file, which does the locking and storage. Without a file, after Release,
 * adding is refused and the container counts as empty. Its text is the type header and the file's
 * path, so Unserialize reopens the same files instead of reading records from the text.
 */
#include "agent/stores/C_KWDataContainer.h"

#include <QStringList>

#include "agent/foundation/KWList.h"
#include "agent/records/C_KWDataInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/stores/C_KWDataInfoFile.h"

C_KWDataContainer::C_KWDataContainer(bool memory, bool sorted)
    : m_file(std::make_unique<C_KWDataInfoFile>(memory)) {
  m_file->SetSorted(sorted);
}

C_KWDataContainer::C_KWDataContainer(const QString& path)
    : m_file(std::make_unique<C_KWDataInfoFile>(path)) {}

C_KWDataContainer::~C_KWDataContainer() = default;

QString C_KWDataContainer::Serialize() const {
  return JoinList({MakeSerialHeader(18, 0), m_file ? m_file->GetFileName() : QString()}, '|');
}

bool C_KWDataContainer::Unserialize(const QString& text) {
  if (GetSerialType(text) != 18) return false;
  const QStringList pieces = SplitList(text, '|');
  if (pieces.size() < 2 || pieces.at(1).isEmpty()) return false;
  // The old file goes first: if it were temporary and on the same path, its destructor would
  // otherwise delete the files the new object had just opened.
  m_file.reset();
  m_file = std::make_unique<C_KWDataInfoFile>(pieces.at(1));
  return true;
}

bool C_KWDataContainer::Add(const I_KWDataInfo* record) {
  if (!record || !m_file) return false;
  m_file->Add(record);
  return true;
}

bool C_KWDataContainer::Adopt(std::unique_ptr<I_KWDataInfo> record) {
  if (!record || !m_file) return false;
  m_file->Adopt(std::move(record));
  return true;
}

I_KWDataInfo* C_KWDataContainer::GetAt(int32_t position) {
  // The sign is tested before the cast, since -1 would become 4294967295. The record returned is a
  // new object that the caller must delete.
  if (!m_file || position < 0 || uint32_t(position) >= m_file->GetCount()) return nullptr;
  return m_file->GetAt(uint32_t(position));
}

int32_t C_KWDataContainer::GetCount() { return m_file ? int32_t(m_file->GetCount()) : 0; }

void C_KWDataContainer::Release() {
  if (!m_file) return;
  // Marked first, so that destroying the file object also deletes its files on disk, even for a
  // container opened on a path.
  m_file->SetTemporary(true);
  m_file.reset();
}

void C_KWDataContainer::RegisterWithFactory() {
  // The factory's table lies in a lower layer; the made object is empty until
  // its text names a file.
  C_KWDataUtils::RegisterClass(18, [] { return static_cast<I_KWSerialize*>(new C_KWDataContainer(false, true)); });
}
