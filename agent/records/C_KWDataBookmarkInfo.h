#pragma once
// One browser bookmark stored as a backup item (type 3): its name, address and
// browser number. Its id is a CRC of path, name and address unless set.
#include "agent/records/C_KWDataInfo.h"

class C_KWDataBookmarkInfo : public C_KWDataInfo {
 public:
  C_KWDataBookmarkInfo();
  C_KWDataBookmarkInfo(const QString& name, const QString& url, int32_t browser);
  C_KWDataBookmarkInfo(const C_KWDataBookmarkInfo& other);
  ~C_KWDataBookmarkInfo() override;

  int32_t GetType() const override { return 3; }
  QString GetID() const override;
  bool SupportsOperation(int32_t) const override { return false; }
  // The bookmark vaults of the browsers set the browser number.
  void SetVaultID(int32_t vaultId) override;
  bool SetSource(const I_KWDataInfo* source, int32_t vaultId) override;
  I_KWDataInfo* Clone() const override;
  QString GetChildFLU() const override;
  bool ImportChild(const QString& text, int32_t form) override;
  QString MakeMetaData() const override;
  bool RestoreFromMetaData(const QString& meta) override;

  const QString& GetBookmarkName() const { return m_name; }
  void SetBookmarkName(const QString& name) { m_name = name; }
  const QString& GetUrl() const { return m_url; }
  void SetUrl(const QString& url) { m_url = url; }
  int32_t GetBrowser() const { return m_browser; }
  void SetBrowser(int32_t browser) { m_browser = browser; }

  bool Clear();
  void GenerateID();

 private:
  QString ComputeID() const;

  QString m_name;
  QString m_url;
  int32_t m_browser = 0;
};
