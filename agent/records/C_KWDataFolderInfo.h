#pragma once
// A folder of any vault (type 2). It is also the parent record that every
// data-info record makes on demand, and it reads the directory lines of the
// online storage service's vault listing.
#include "agent/records/C_KWDataWithName.h"

class C_KWDataFolderInfo : public C_KWDataWithName {
 public:
  C_KWDataFolderInfo();
  C_KWDataFolderInfo(const QString& fullPath, int32_t vaultId, const QString& app);
  // The special kind comes along (from a folder record); did and from do not.
  explicit C_KWDataFolderInfo(const C_KWDataWithName& other);
  C_KWDataFolderInfo(const C_KWDataFolderInfo& other);
  ~C_KWDataFolderInfo() override;

  // The root folder of a vault: full path "/", empty path, name and id.
  static C_KWDataFolderInfo* CreateRoot(int32_t vaultId);

  int32_t GetType() const override { return 2; }
  bool SupportsOperation(int32_t code) const override { return code == 1 || code == 4; }
  I_KWDataInfo* Clone() const override;
  QString GetFullPath() const override;
  QString GetChildFLU() const override;
  bool ImportChild(const QString& text, int32_t form) override;
  QString MakeMetaData() const override { return QString(); }
  bool RestoreFromMetaData(const QString&) override { return false; }
  virtual int32_t GetSpecial() const { return m_special; }
  virtual void SetSpecial(int32_t special) { m_special = special; }

  // Reads one directory line of a vault listing of the folder `folderPath`.
  bool Import(const QString& line, const QString& folderPath, int32_t vaultId, const QString& app);

  QString GetDid() const { return m_did; }
  void SetDid(const QString& did) { m_did = did; }
  QString GetFrom() const { return m_from; }
  void SetFrom(const QString& from) { m_from = from; }

 private:
  QString m_did;
  QString m_from;
  int32_t m_special = 0;
};
