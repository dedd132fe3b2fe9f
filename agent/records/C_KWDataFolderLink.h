#pragma once
// The data-info base owns and makes folder records (its parent, the folder that a
// listed directory turns into), while the folder record derives from it. Every
// use of the folder record's full class from the base goes through here, so the
// base builds before the folder record exists and uses it as soon as it does.
#include <QString>
#include <cstdint>

class C_KWDataFolderInfo;
class I_KWSerialize;

namespace KWFolderLink {

// A folder record for (path, vault id, application text); null without the class.
C_KWDataFolderInfo* New(const QString& path, int32_t vaultId, const QString& app);
C_KWDataFolderInfo* Copy(const C_KWDataFolderInfo* folder);
void Delete(C_KWDataFolderInfo* folder);
void SetVaultID(C_KWDataFolderInfo* folder, int32_t vaultId);
void SetAttributes(C_KWDataFolderInfo* folder, uint64_t attributes);
I_KWSerialize* AsSerialize(C_KWDataFolderInfo* folder);

}  // namespace KWFolderLink
