/*
 * Parses lines of a StringFile listing into file or folder records on request, passing each Import
 * the path, vault id and app copied from the folder at construction. Nothing is cached, so asking
 * twice for one position yields two separate objects.
 */
#include "agent/records/C_KWDataVaultContainer.h"

#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/StringFile.h"

C_KWDataVaultContainer::C_KWDataVaultContainer(StringFile* listing, const C_KWDataWithName* folder)
    : m_listing(listing) {
  if (!folder) {
    KWLogError(QStringLiteral("C_KWDataVaultContainer::C_KWDataVaultContainer() > datainfo is null"));
    // The listing was handed over: it goes with its files rather than leak.
    Release();
    return;
  }
  m_path = folder->GetFullPath();
  m_vaultId = folder->GetVaultID();
  m_app = folder->GetApp();
}

C_KWDataVaultContainer::C_KWDataVaultContainer(StringFile* listing) : m_listing(listing) {}

C_KWDataVaultContainer::~C_KWDataVaultContainer() { delete m_listing; }

int32_t C_KWDataVaultContainer::GetCount() {
  return m_listing ? static_cast<int32_t>(m_listing->Count()) : 0;
}

I_KWDataInfo* C_KWDataVaultContainer::GetAt(int32_t position) {
  if (!m_listing || position < 0 || static_cast<uint32_t>(position) >= m_listing->Count())
    return nullptr;
  const QString line = m_listing->Get(static_cast<uint32_t>(position));
  bool read = false;
  std::unique_ptr<C_KWDataWithName> record;
  // Any line without a leading F, even an empty one, is tried as a folder.
  if (line.startsWith(QLatin1Char('F'))) {
    auto file = std::make_unique<C_KWDataRemoteFileInfo>();
    read = file->Import(line, m_path, m_vaultId, m_app);
    record = std::move(file);
  } else {
    auto folder = std::make_unique<C_KWDataFolderInfo>();
    read = folder->Import(line, m_path, m_vaultId, m_app);
    record = std::move(folder);
  }
  // The caller owns the record. Null for a position below GetCount() means Import refused that
  // line, not that the listing has ended.
  return read ? record.release() : nullptr;
}

// Leaves an empty container: afterwards GetCount() gives 0, GetAt() gives null and a repeated call
// does nothing.
void C_KWDataVaultContainer::Release() {
  if (!m_listing) return;
  m_listing->SetTemporary(true);
  delete m_listing;
  m_listing = nullptr;
}
