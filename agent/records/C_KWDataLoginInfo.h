#pragma once
// The account with which the toolkit logs in to the backup service (type 17):
// login name and password, the identifiers that choose how the login is made, a
// few account figures and the backup point the account works on.
#include <QString>
#include <cstdint>

#include "agent/records/I_KWSerialize.h"

class C_KWDataBackupInfo;

class I_KWDataLoginInfo : public I_KWSerialize {
 public:
  virtual const QString& GetDomain() const = 0;
  virtual const QString& GetKey() const = 0;
  virtual const QString& GetLogin() const = 0;
  virtual const QString& GetPassword() const = 0;
  virtual const QString& GetEmail() const = 0;
  virtual const QString& GetSsoMode() const = 0;
  virtual const QString& GetAutoTicket() const = 0;
  virtual int32_t GetUserType() const = 0;
  virtual void SetDomain(const QString& domain) = 0;
  virtual void SetKey(const QString& key) = 0;
  virtual void SetLogin(const QString& login) = 0;
  virtual void SetPassword(const QString& password) = 0;
  virtual void SetEmail(const QString& email) = 0;
  virtual void SetSsoMode(const QString& ssoMode) = 0;
  virtual void SetAutoTicket(const QString& ticket) = 0;
  virtual void SetUserType(int32_t userType) = 0;
};

class C_KWDataLoginInfo : public I_KWDataLoginInfo {
 public:
  C_KWDataLoginInfo();
  C_KWDataLoginInfo(const QString& login, const QString& password);
  C_KWDataLoginInfo(const C_KWDataLoginInfo& other);
  C_KWDataLoginInfo& operator=(const C_KWDataLoginInfo&) = delete;
  ~C_KWDataLoginInfo() override;

  int32_t GetType() const override { return 17; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;

  const QString& GetDomain() const override { return m_domain; }
  const QString& GetKey() const override { return m_key; }
  const QString& GetLogin() const override { return m_login; }
  const QString& GetPassword() const override { return m_password; }
  const QString& GetEmail() const override { return m_email; }
  const QString& GetSsoMode() const override { return m_ssoMode; }
  const QString& GetAutoTicket() const override { return m_autoTicket; }
  int32_t GetUserType() const override { return m_userType; }
  void SetDomain(const QString& domain) override { m_domain = domain; }
  void SetKey(const QString& key) override { m_key = key; }
  void SetLogin(const QString& login) override { m_login = login; }
  void SetPassword(const QString& password) override { m_password = password; }
  void SetEmail(const QString& email) override { m_email = email; }
  void SetSsoMode(const QString& ssoMode) override { m_ssoMode = ssoMode; }
  void SetAutoTicket(const QString& ticket) override { m_autoTicket = ticket; }
  void SetUserType(int32_t userType) override { m_userType = userType; }
  // The same account: key, domain, login and e-mail equal.
  virtual bool IsSame(const I_KWDataLoginInfo* other) const;

  const QString& GetUserID() const { return m_userId; }
  void SetUserID(const QString& id) { m_userId = id; }
  // Null after reading a text without a backup point.
  C_KWDataBackupInfo* GetBackupInfo() const { return m_backup; }
  // Keeps a copy of the given part (a new empty one for null) and returns it.
  C_KWDataBackupInfo* SetBackupInfo(const C_KWDataBackupInfo* backup);
  int32_t GetQuota() const { return m_quota; }
  void SetQuota(int32_t quota) { m_quota = quota; }
  int32_t GetCount() const { return m_count; }
  void SetCount(int32_t count) { m_count = count; }

 private:
  bool ImportLegacyList(const QString& text);

  QString m_domain;
  QString m_key;
  QString m_login;
  QString m_password;
  QString m_email;
  QString m_ssoMode;
  QString m_autoTicket;
  QString m_userId;
  C_KWDataBackupInfo* m_backup = nullptr;
  int32_t m_userType = 0;
  int32_t m_quota = 0;
  int32_t m_count = 0;
};
