#pragma once
// One mail message stored as a backup item (type 1). Its id is a CRC of the
// message's fields unless the vault entry named it; the metadata stored with the
// message carries the mailer, subject, sender and attachment flag.
#include "agent/records/C_KWDataInfo.h"

class C_KWDataMailInfo : public C_KWDataInfo {
 public:
  C_KWDataMailInfo();
  C_KWDataMailInfo(const C_KWDataMailInfo& other);
  ~C_KWDataMailInfo() override;

  int32_t GetType() const override { return 1; }
  // Made from the fields on first demand when empty.
  QString GetID() const override;
  bool SupportsOperation(int32_t) const override { return false; }
  bool SetSource(const I_KWDataInfo* source, int32_t vaultId) override;
  I_KWDataInfo* Clone() const override;
  QString GetChildFLU() const override;
  bool ImportChild(const QString& text, int32_t form) override;
  QString MakeMetaData() const override;
  bool RestoreFromMetaData(const QString& meta) override;

  int32_t GetMailer() const { return m_mailer; }
  void SetMailer(int32_t mailer) { m_mailer = mailer; }
  const QString& GetSubject() const { return m_subject; }
  void SetSubject(const QString& subject) { m_subject = subject; }
  const QString& GetSender() const { return m_sender; }
  void SetSender(const QString& sender) { m_sender = sender; }
  bool GetAtt() const { return m_att; }
  void SetAtt(bool att) { m_att = att; }
  const QString& GetFid() const { return m_fid; }
  void SetFid(const QString& fid) { m_fid = fid; }
  const QString& GetMid() const { return m_mid; }
  void SetMid(const QString& mid) { m_mid = mid; }
  const QString& GetFolderPath() const { return m_folderPath; }

  void GenerateID();
  // The folder record of a record marked as a directory, else null; the caller owns it.
  C_KWDataFolderInfo* GetFolderRecord() const;

 private:
  QString ComputeID() const;
  bool ImportLegacyList(const QString& text);
  // The vault entry's id "<subject>_#<id>.eml" gives back the id and, when it is
  // empty, the subject. True when the id had the ".eml" form.
  bool ApplyStoredName(bool takeSubjectAlways);

  int32_t m_mailer = 1;
  QString m_subject;
  QString m_sender;
  bool m_att = false;
  QString m_fid;
  QString m_mid;
  QString m_folderPath;
};
