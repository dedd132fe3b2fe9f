#pragma once
// The object factory: any serialised text back into a new object of its class,
// chosen by the text's type code.
#include <QString>
#include <cstdint>

#include "agent/records/I_KWSerialize.h"

class C_KWFLU;
class I_KWDataInfo;

class C_KWDataUtils {
 public:
  // A new, default-made object of one class.
  using Maker = I_KWSerialize* (*)();
  // What a refused text still yields (a folder record for a listed folder), or null.
  using Fallback = I_KWSerialize* (*)(I_KWSerialize* refused);

  // True with a new object in out that the caller owns; false with out null.
  static bool CreateFromSerialized(const QString& text, I_KWSerialize** out);

  // The type code that a metadata text describes, or -2.
  static int GetMetadataType(const QString& meta);
  // Opens a version-2 metadata text ("2|" + FLU) of the given type into flu,
  // logging a wrong type or version under the caller's method name as a
  // restore goes on with what it can read; false when the text has no version.
  static bool OpenMetadataVersion2(const QString& meta, int type, const QString& method,
                                   C_KWFLU& flu);

  // Record construction and the vault vocabulary.
  static bool IsFolder(const I_KWDataInfo* record);
  // A folder whose full path is "/".
  static bool IsRootFolder(const I_KWDataInfo* record);
  // A default-made record of a record kind (0, 1, 2, 3, 10, 12), or null.
  static I_KWDataInfo* CreateDataInfo(int32_t kind);
  // A record of the kind the vault-id registry gives for the vault, or null.
  static I_KWDataInfo* CreateDataInfoForVault(int32_t vaultId);
  // A new record that stands for `record` in the target vault: a clone with its
  // path moved under the target's root, or, between vaults of different
  // configuration types, a record of the target's kind made from it.
  static bool BuildDataInfo(const I_KWDataInfo* record, int32_t targetVaultId, I_KWDataInfo** out);
  // The workstation vault of a local path; the path is made relative to that
  // vault's root in place.
  static int32_t GetLocalVaultID(QString& path);
  static QString GetVaultDisplayName(int32_t vaultId);
  static QString GetVaultLogName(int32_t vaultId);

  // Sets the class made for one of the factory's type codes. Each class registers
  // itself in the factory's table as it is built; this call lets a program (or a
  // test) put a class in place at run time. False for a code the factory does not
  // know. Call it before other threads use the factory.
  static bool RegisterClass(int32_t code, Maker maker, Fallback fallback = nullptr);
};

// The value sign-extended to 64 bits, written as an unsigned decimal number
// (the metadata writers' form of a type code).
QString IntToText(int32_t value);
