#pragma once
// One address-book contact kept in a contacts vault (type 10): its e-mail
// address, alias, names, phone, own identifier and the address book it came from.
#include "agent/records/C_KWDataInfo.h"

class C_KWDataContactsInfo : public C_KWDataInfo {
 public:
  C_KWDataContactsInfo();
  C_KWDataContactsInfo(const QString& alias, const QString& mail, const QString& firstName,
                       const QString& lastName, const QString& phone, const QString& hash,
                       int32_t provider);
  C_KWDataContactsInfo(const C_KWDataContactsInfo& other);
  ~C_KWDataContactsInfo() override;

  int32_t GetType() const override { return 10; }
  QString GetID() const override;
  bool SupportsOperation(int32_t) const override { return false; }
  void SetDate(const QString& date) override;
  // The contacts vaults set the provider; the id is not passed on to a parent.
  void SetVaultID(int32_t vaultId) override;
  bool SetSource(const I_KWDataInfo* source, int32_t vaultId) override;
  I_KWDataInfo* Clone() const override;
  QString GetChildFLU() const override;
  bool ImportChild(const QString& text, int32_t form) override;
  QString MakeMetaData() const override;
  bool RestoreFromMetaData(const QString& meta) override;

  const QString& GetMail() const { return m_mail; }
  void SetMail(const QString& mail) { m_mail = mail; }
  const QString& GetAlias() const { return m_alias; }
  void SetAlias(const QString& alias) { m_alias = alias; }
  const QString& GetFirstName() const { return m_firstName; }
  void SetFirstName(const QString& name) { m_firstName = name; }
  const QString& GetLastName() const { return m_lastName; }
  void SetLastName(const QString& name) { m_lastName = name; }
  const QString& GetPhone() const { return m_phone; }
  void SetPhone(const QString& phone) { m_phone = phone; }
  int32_t GetProvider() const { return m_provider; }
  void SetProvider(int32_t provider) { m_provider = provider; }
  QString GetContactID() const { return m_contactId; }
  void SetContactID(const QString& id) { m_contactId = id; }

  bool Reset();
  // The folder record of a record marked as a directory, else null; the caller owns it.
  C_KWDataFolderInfo* MakeFolderInfo() const;

 private:
  bool ImportLegacyList(const QString& text);

  QString m_mail;
  QString m_alias;
  QString m_firstName;
  QString m_lastName;
  QString m_phone;
  QString m_contactId;
  int32_t m_provider = 0;
};
