#pragma once
// A file kept by the online storage service (type 12): what the service knows
// about the stored copy (data id, digest, crypt type, put date, versions), read
// from the file lines of a vault listing and carried as metadata.
#include "agent/records/C_KWDataWithName.h"

class C_KWFLU;

class C_KWDataRemoteFileInfo : public C_KWDataWithName {
 public:
  C_KWDataRemoteFileInfo();
  C_KWDataRemoteFileInfo(int32_t vaultId, const QString& app);
  C_KWDataRemoteFileInfo(const C_KWDataRemoteFileInfo& other);
  ~C_KWDataRemoteFileInfo() override;

  int32_t GetType() const override { return 12; }
  bool SupportsOperation(int32_t code) const override {
    return code == 1 || code == 4 || code == 8;
  }
  I_KWDataInfo* Clone() const override;
  bool SetSource(const I_KWDataInfo* source, int32_t vaultId) override;
  QString GetChildFLU() const override;
  bool ImportChild(const QString& text, int32_t form) override;
  QString MakeMetaData() const override;
  bool RestoreFromMetaData(const QString& meta) override;

  // Reads one file line of a vault listing of the folder `folderPath`.
  bool Import(const QString& line, const QString& folderPath, int32_t vaultId, const QString& app);
  // Reads the keyed form of a listing entry.
  bool Import(const C_KWFLU* entry, const QString& folderPath, int32_t vaultId, const QString& app);

  QString GetDigest() const { return m_digest; }
  QString GetDput() const { return m_dput; }
  QString GetDid() const { return m_did; }
  QString GetFormer() const { return m_former; }
  int32_t GetCryptType() const { return m_cryptType; }
  void SetDid(const QString& did) { m_did = did; }
  void SetFormer(const QString& former) { m_former = former; }
  void SetCryptType(int32_t cryptType) { m_cryptType = cryptType; }
  void SetDigest(const QString& digest) { m_digest = digest; }
  // The upload time "yyyy-MM-dd hh:mm:ss" in service time.
  void SetDput(const QString& dput) { m_dput = dput; }

 private:
  bool ImportLegacyList(const QString& text);
  // The hash that a listing entry's metadata type calls for.
  void ApplyMetaHash(bool emptyForBookmark);
  void AttachVersions(int64_t count, int64_t size);

  int32_t m_cryptType = 0;
  QString m_did;
  QString m_digest;
  QString m_dput;
  QString m_former;
};
