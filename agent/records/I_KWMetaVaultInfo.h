#pragma once
// The vault-id registry as the records see it: a configuration into a vault
// id, an id back into a configuration, and the kind of record a vault holds.
// The application centre owns the one registry of the process.
#include <cstdint>

class I_KWVaultInfo;

class I_KWMetaVaultInfo {
 public:
  virtual ~I_KWMetaVaultInfo() = default;
  // -1 for no configuration (or a registry that cannot register now).
  virtual int32_t GetVaultID(const I_KWVaultInfo* config) = 0;
  // The record type code of the vault's items, or -2.
  virtual int32_t GetVaultDataType(int32_t vaultId) = 0;
  // A new configuration that the caller owns, or null.
  virtual I_KWVaultInfo* GetVautInfo(int32_t vaultId) = 0;
};
