#pragma once
// The vault configurations: mail and contact stores, local folder trees (and
// the browsers' bookmarks, which have no text form of their own) and the
// online storage service.
#include <QString>
#include <cstdint>

#include "agent/records/I_KWVaultInfo.h"

class C_KWVaultMailConfig : public I_KWVaultInfo {
 public:
  C_KWVaultMailConfig(int32_t type, const QString& source);
  int32_t GetType() const override { return m_type; }
  QString Serialize() const override;
  // Takes the text's type code whatever it is, even when the text is refused.
  bool Unserialize(const QString& text) override;
  QString GetText() const override { return m_source; }
  QString ToDisk() const override { return Serialize(); }
  bool FromDisk(const QString& text) override { return Unserialize(text); }

 private:
  int32_t m_type;
  QString m_source;
};

#define KW_MAIL_CONFIG(Name, code)                                         \
  class Name : public C_KWVaultMailConfig {                                \
   public:                                                                 \
    explicit Name(const QString& source = QString())                       \
        : C_KWVaultMailConfig(code, source) {}                             \
  };
KW_MAIL_CONFIG(C_KWMailConfigWindowsMail, 104)
KW_MAIL_CONFIG(C_KWMailConfigOE, 105)
KW_MAIL_CONFIG(C_KWMailConfigOutlook, 106)
KW_MAIL_CONFIG(C_KWMailConfigThunderbird, 107)
KW_MAIL_CONFIG(C_KWContactConfigOutlookExpress, 110)
KW_MAIL_CONFIG(C_KWContactConfigOutlook, 111)
KW_MAIL_CONFIG(C_KWContactConfigThunderbird, 112)
KW_MAIL_CONFIG(C_KWContactConfigWindowsContacts, 113)
#undef KW_MAIL_CONFIG

class C_KWVaultLocalConfig : public I_KWVaultInfo {
 public:
  explicit C_KWVaultLocalConfig(const QString& root = QString());
  int32_t GetType() const override { return 100; }
  // A null text, with an error line, for the bookmark kinds.
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;
  // The root, except that "/" (the whole workstation) gives the empty text.
  QString GetText() const override;
  QString ToDisk() const override { return Serialize(); }
  bool FromDisk(const QString& text) override { return Unserialize(text); }
  void SetRootPath(const QString& root) { m_root = root; }

 private:
  QString m_root;
};

#define KW_BOOKMARK_CONFIG(Name, code)                        \
  class Name : public C_KWVaultLocalConfig {                  \
   public:                                                    \
    Name() = default;                                         \
    int32_t GetType() const override { return code; }         \
  };
KW_BOOKMARK_CONFIG(C_KWVaultBookmarkFirefoxConfig, 115)
KW_BOOKMARK_CONFIG(C_KWVaultBookmarkSafariConfig, 116)
KW_BOOKMARK_CONFIG(C_KWVaultBookmarkChromeConfig, 117)
KW_BOOKMARK_CONFIG(C_KWVaultBookmarkFirefox3Config, 121)
#undef KW_BOOKMARK_CONFIG

class C_KWVaultRemoteConfig : public I_KWVaultInfo {
 public:
  explicit C_KWVaultRemoteConfig(const QString& root = QString());
  explicit C_KWVaultRemoteConfig(int32_t vaultId);
  int32_t GetType() const override { return 101; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;
  QString GetText() const override { return m_root; }
  // The disk form leaves the first flag out and swaps the two texts.
  QString ToDisk() const override;
  bool FromDisk(const QString& text) override;

  void SetRootPath(const QString& root) { m_root = root; }
  void SetSecondFlag(bool on) { m_secondFlag = on; }
  QString GetSecondText() const { return m_second; }
  QString GetThirdText() const { return m_third; }
  bool GetFirstFlag() const { return m_firstFlag; }
  bool GetSecondFlag() const { return m_secondFlag; }
  int32_t GetVaultID() const { return m_vaultId; }
  void SetSecondText(const QString& text) { m_second = text; }
  void SetThirdText(const QString& text) { m_third = text; }
  void SetFirstFlag(bool on) { m_firstFlag = on; }
  void SetVaultID(int32_t id) { m_vaultId = id; }

 private:
  QString m_root;
  QString m_second;
  QString m_third;
  bool m_firstFlag = true;
  bool m_secondFlag = true;
  int32_t m_vaultId = 0;
};
