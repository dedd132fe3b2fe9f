#pragma once
// One file of the file system stored as a backup item (type 0). The metadata
// stored with it carries its hidden, system and read-only marks and its
// permissions.
#include "agent/records/C_KWDataWithName.h"

class C_KWDataFileInfo : public C_KWDataWithName {
 public:
  // Attribute bits that the metadata carries.
  static constexpr int32_t kReadOnlyBit = 1 << 20;
  static constexpr int32_t kHiddenBit = 1 << 21;
  static constexpr int32_t kSystemBit = 1 << 22;

  C_KWDataFileInfo();
  C_KWDataFileInfo(const C_KWDataFileInfo& other);
  C_KWDataFileInfo(const QString& fullPath, int32_t vaultId, const QString& app);
  C_KWDataFileInfo(const QString& fullPath, const QString& date, uint64_t size);
  ~C_KWDataFileInfo() override;

  int32_t GetType() const override { return 0; }
  bool SupportsOperation(int32_t code) const override { return code == 1 || code == 4; }
  bool SetSource(const I_KWDataInfo* source, int32_t vaultId) override;
  I_KWDataInfo* Clone() const override;
  QString GetChildFLU() const override;
  bool ImportChild(const QString& text, int32_t form) override;
  QString MakeMetaData() const override;
  // Applies a version-2 text and still answers false, so that SetSource goes on
  // to take the name from its source.
  bool RestoreFromMetaData(const QString& meta) override;
  // Qt file permission flags.
  virtual void SetPermissions(const int32_t& permissions) { m_permissions = permissions; }
  virtual int32_t GetPermissions() const { return m_permissions; }

 private:
  bool ImportLegacyList(const QString& text);

  int32_t m_permissions = 0;
};
