#pragma once
// The vault-id registry: well-known vaults have fixed ids; any other vault
// gets an id when its configuration is first registered and keeps it in
// "VaultsInfos.cfg", which all processes of the installation share. A lock
// file beside it serialises the processes that register, so no id goes to two
// configurations and none gets two ids.
#include <QString>
#include <cstdint>

#include "agent/protocol/ValueList.h"
#include "agent/records/I_KWMetaVaultInfo.h"

class C_KWMetaVaultInfo : public I_KWMetaVaultInfo {
 public:
  C_KWMetaVaultInfo();
  ~C_KWMetaVaultInfo() override;
  C_KWMetaVaultInfo(const C_KWMetaVaultInfo&) = delete;
  C_KWMetaVaultInfo& operator=(const C_KWMetaVaultInfo&) = delete;

  int32_t GetVaultID(const I_KWVaultInfo* config) override;
  int32_t GetVaultDataType(int32_t vaultId) override;
  I_KWVaultInfo* GetVautInfo(int32_t vaultId) override;

  // A configuration of the key's type filled from the key (a disk form).
  static bool BuildVaultInfo(const QString& key, I_KWVaultInfo** out);

  // The service's API version of a request; the service layer above installs
  // it. Without one every version reads 0.
  using CommandVersionSource = int32_t (*)(const QString& command);
  static void SetCommandVersionSource(CommandVersionSource source);

  QString GetFileName() const { return m_list.FileName(); }

 private:
  // Reads the file into the list: true when it was read or is missing, false
  // when it is there but cannot be read or decrypted.
  bool Reload();
  I_KWVaultInfo* FixedVaultInfo(int32_t vaultId) const;

  ValueList m_list;
};
