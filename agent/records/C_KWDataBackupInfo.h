#pragma once
// One backup point of the account on the backup service (a named backup of one
// workstation) with the account's space figures as the service reported them
// (type 25). The login record keeps one.
#include <QString>
#include <cstdint>

#include "agent/records/I_KWSerialize.h"

class C_KWFLU;

class C_KWDataBackupInfo : public I_KWSerialize {
 public:
  // No figure, or no limit, in the free space and the quota.
  static constexpr uint64_t kNoFigure = UINT64_MAX;

  C_KWDataBackupInfo();
  // The copy a login record keeps: a free space the service left open is derived
  // from the quota and the space used.
  C_KWDataBackupInfo(const C_KWDataBackupInfo& other);
  C_KWDataBackupInfo& operator=(const C_KWDataBackupInfo&) = delete;
  ~C_KWDataBackupInfo() override;
  // Every field as the other record holds it, without that derivation.
  static C_KWDataBackupInfo ExactCopy(const C_KWDataBackupInfo& other);

  int32_t GetType() const override { return 25; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;
  virtual bool IsSame(const C_KWDataBackupInfo* other) const;

  // Fills the record from a block of a service reply; false only without a block.
  bool ImportFLU(const C_KWFLU* block);
  // The same, with the texts that equal those of `like` (a record read from an
  // earlier block) shared with it rather than held again.
  bool ImportFLU(const C_KWFLU* block, const C_KWDataBackupInfo* like);
  // The same for a point of the account's listing, whose space figures are the
  // account's (given here) whatever the block says: the block's own are not read.
  void ImportListedFLU(const C_KWFLU& block, const C_KWDataBackupInfo* like, uint64_t quota, uint64_t freeSpace,
                       bool unlimited);

  const QString& GetName() const { return m_name; }
  void SetName(const QString& name) { m_name = name; }
  const QString& GetWorkstationID() const { return m_workstationId; }
  void SetWorkstationID(const QString& id) { m_workstationId = id; }
  const QString& GetWorkstationName() const { return m_workstationName; }
  void SetWorkstationName(const QString& name) { m_workstationName = name; }
  const QString& GetSessionName() const { return m_sessionName; }
  void SetSessionName(const QString& name) { m_sessionName = name; }
  const QString& GetNetworkName() const { return m_networkName; }
  void SetNetworkName(const QString& name) { m_networkName = name; }
  const uint32_t& GetFileCount() const { return m_fileCount; }
  void SetFileCount(const uint32_t& count) { m_fileCount = count; }
  uint64_t GetSpaceUsed() const { return m_spaceUsed; }
  void SetSpaceUsed(uint64_t used) { m_spaceUsed = used; }
  uint64_t GetFreeSpace() const { return m_freeSpace; }
  void SetFreeSpace(uint64_t free) { m_freeSpace = free; }
  uint64_t GetQuota() const { return m_quota; }
  void SetQuota(uint64_t quota) { m_quota = quota; }
  const QString& GetDateLastUsed() const { return m_dateLastUsed; }
  void SetDateLastUsed(const QString& date) { m_dateLastUsed = date; }
  bool IsUnlimited() const { return m_unlimited; }
  void SetUnlimited(bool unlimited) { m_unlimited = unlimited; }

 private:
  C_KWDataBackupInfo(const C_KWDataBackupInfo& other, bool deriveFreeSpace);
  // Both figures open: the account has no space limit.
  void MarkUnlimitedWhenOpen();
  // The block's texts, file count and space used.
  void ImportPointFLU(const C_KWFLU& block, const C_KWDataBackupInfo* like);

  QString m_name;
  QString m_workstationId;
  QString m_workstationName;
  QString m_sessionName;
  QString m_networkName;
  uint32_t m_fileCount = 0;
  uint64_t m_spaceUsed = 0;
  uint64_t m_freeSpace = kNoFigure;
  uint64_t m_quota = 0;
  QString m_dateLastUsed;
  bool m_unlimited = false;
};
