#pragma once
// The data-info record: one item that can be backed up, listed or restored (a
// file or folder, local or remote, a mail, a contact, a bookmark), as every vault,
// listing, selection and filter exchanges it.
#include <QString>
#include <cstdint>

#include "agent/records/C_KWDisplayInfo.h"
#include "agent/records/I_KWSerialize.h"

class C_KWDataFolderInfo;
class C_KWVersionInfo;

class I_KWDataInfo : public I_KWSerialize {
 public:
  virtual QString GetID() const = 0;
  virtual QString GetHash() const = 0;
  virtual QString GetPath() const = 0;
  virtual uint64_t GetSize() const = 0;
  virtual QString GetDate() const = 0;
  virtual bool HasFlag(int32_t bits) const = 0;
  virtual uint64_t GetAttributes() const = 0;
  virtual int32_t GetVaultID() const = 0;
  virtual QString GetMeta() const = 0;
  virtual QString GetApp() const = 0;
  virtual I_KWDataInfo* GetSource() const = 0;
  // Made on first demand from the path; null while the path is empty.
  virtual C_KWDataFolderInfo* GetParent() const = 0;
  virtual C_KWVersionInfo* GetVersionInfo() const = 0;
  virtual C_KWDisplayInfo* GetDisplayInfo() = 0;
  virtual const C_KWDisplayInfo* GetDisplayInfo() const = 0;
  virtual bool SupportsOperation(int32_t code) const = 0;
  virtual void SetID(const QString& id) = 0;
  virtual void SetHash(const QString& hash) = 0;
  virtual void SetPath(const QString& path) = 0;
  virtual void SetSize(uint64_t size) = 0;
  virtual void SetDate(const QString& date) = 0;
  virtual void SetFlag(int32_t bits, bool on) = 0;
  virtual void SetAttributes(uint64_t attributes) = 0;
  virtual void SetVaultID(int32_t vaultId) = 0;
  virtual void SetMeta(const QString& meta) = 0;
  virtual void SetApp(const QString& app) = 0;
  // Takes ownership; null allowed.
  virtual void SetParent(C_KWDataFolderInfo* parent) = 0;
  virtual void SetVersionInfo(C_KWVersionInfo* version) = 0;
  virtual bool SetSource(const I_KWDataInfo* source, int32_t vaultId) = 0;
  virtual bool IsSameHash(const I_KWDataInfo* other) const = 0;
  virtual bool IsSame(const I_KWDataInfo* other) const = 0;
  virtual I_KWDataInfo* Clone() const = 0;
};

class C_KWDataInfo : public I_KWDataInfo {
 public:
  C_KWDataInfo();
  explicit C_KWDataInfo(const I_KWDataInfo& other);
  // A record owns its parts: copying one copies them too.
  C_KWDataInfo(const C_KWDataInfo& other) : C_KWDataInfo(static_cast<const I_KWDataInfo&>(other)) {}
  C_KWDataInfo& operator=(const C_KWDataInfo&) = delete;
  ~C_KWDataInfo() override;

  QString Serialize() const override;
  bool Unserialize(const QString& text) override;

  QString GetID() const override { return m_id; }
  QString GetHash() const override { return m_hash; }
  QString GetPath() const override { return m_path; }
  uint64_t GetSize() const override { return m_size; }
  QString GetDate() const override { return m_date; }
  bool HasFlag(int32_t bits) const override;
  uint64_t GetAttributes() const override { return m_attributes; }
  int32_t GetVaultID() const override { return m_vaultId; }
  QString GetMeta() const override { return m_meta; }
  QString GetApp() const override { return m_app; }
  I_KWDataInfo* GetSource() const override { return m_source; }
  C_KWDataFolderInfo* GetParent() const override;
  C_KWVersionInfo* GetVersionInfo() const override { return m_version; }
  C_KWDisplayInfo* GetDisplayInfo() override { return &m_display; }
  const C_KWDisplayInfo* GetDisplayInfo() const override { return &m_display; }
  void SetID(const QString& id) override { m_id = id; }
  void SetHash(const QString& hash) override { m_hash = hash; }
  void SetPath(const QString& path) override;
  void SetSize(uint64_t size) override { m_size = size; }
  void SetDate(const QString& date) override { m_date = date; }
  void SetFlag(int32_t bits, bool on) override;
  void SetAttributes(uint64_t attributes) override { m_attributes = attributes; }
  void SetVaultID(int32_t vaultId) override;
  void SetMeta(const QString& meta) override { m_meta = meta; }
  void SetApp(const QString& app) override { m_app = app; }
  void SetParent(C_KWDataFolderInfo* parent) override;
  void SetVersionInfo(C_KWVersionInfo* version) override;
  bool SetSource(const I_KWDataInfo* source, int32_t vaultId) override;
  bool IsSameHash(const I_KWDataInfo* other) const override;
  bool IsSame(const I_KWDataInfo* other) const override;

  virtual void CopyDisplay(const C_KWDisplayInfo* display);
  // A new record of the class that the record's metadata names, filled from
  // it; out keeps the new record even when filling it fails.
  static bool BuildDataInfoFromMetaData(const I_KWDataInfo* record, I_KWDataInfo** out);
  // The class's own fields as a FLU text, stored under "child".
  virtual QString GetChildFLU() const = 0;
  // Reads the class's own fields: form 0 the legacy "|" list, form 1 the FLU text.
  virtual bool ImportChild(const QString& text, int32_t form) = 0;
  virtual QString MakeMetaData() const = 0;
  virtual bool RestoreFromMetaData(const QString& meta) = 0;

 protected:
  // Sets the path as given, without the folder-path rules of SetPath.
  void ForcePath(const QString& path) { m_path = path; }
  // The id as stored, and the store of an id that a record makes on first demand.
  const QString& StoredID() const { return m_id; }
  void CacheID(const QString& id) const { m_id = id; }
  // Sets the vault id of this record alone, not of its parent.
  void StoreVaultID(int32_t vaultId) { m_vaultId = vaultId; }

 private:
  mutable QString m_id;
  QString m_hash;
  QString m_path;
  uint64_t m_size = 0;
  QString m_date;
  uint64_t m_attributes = 0;
  int32_t m_vaultId = -1;
  QString m_meta;
  QString m_app = QStringLiteral("-");
  I_KWDataInfo* m_source = nullptr;
  mutable C_KWDataFolderInfo* m_parent = nullptr;
  C_KWVersionInfo* m_version = nullptr;
  C_KWDisplayInfo m_display;
};
