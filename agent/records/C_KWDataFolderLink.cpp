/*
 * Forwards each call on a folder record to the real class when its header is found at compile
 * time; otherwise the same functions compile to bodies that return null or do nothing. Callers
 * hold an opaque pointer and never need the class definition themselves.
 */
#include "agent/records/C_KWDataFolderLink.h"

#if __has_include("agent/records/C_KWDataFolderInfo.h")
#include "agent/records/C_KWDataFolderInfo.h"
#define KW_HAVE_FOLDER_RECORD 1
#endif

namespace KWFolderLink {

#ifdef KW_HAVE_FOLDER_RECORD

C_KWDataFolderInfo* New(const QString& path, int32_t vaultId, const QString& app) {
  return new C_KWDataFolderInfo(path, vaultId, app);
}
C_KWDataFolderInfo* Copy(const C_KWDataFolderInfo* folder) {
  return folder ? new C_KWDataFolderInfo(*folder) : nullptr;
}
void Delete(C_KWDataFolderInfo* folder) { delete folder; }
void SetVaultID(C_KWDataFolderInfo* folder, int32_t vaultId) {
  if (folder) folder->SetVaultID(vaultId);
}
void SetAttributes(C_KWDataFolderInfo* folder, uint64_t attributes) {
  if (folder) folder->SetAttributes(attributes);
}
// The conversion to the base needs the complete class, so code that only has the forward
// declaration can't do it. Null stays null.
I_KWSerialize* AsSerialize(C_KWDataFolderInfo* folder) { return folder; }

#else

// No folder record in this build: no folder is ever made, so none is ever held.
C_KWDataFolderInfo* New(const QString&, int32_t, const QString&) { return nullptr; }
C_KWDataFolderInfo* Copy(const C_KWDataFolderInfo*) { return nullptr; }
void Delete(C_KWDataFolderInfo*) {}
void SetVaultID(C_KWDataFolderInfo*, int32_t) {}
void SetAttributes(C_KWDataFolderInfo*, uint64_t) {}
I_KWSerialize* AsSerialize(C_KWDataFolderInfo*) { return nullptr; }

#endif

}  // namespace KWFolderLink
