#pragma once
// The answer of a request that acts on several records at once: a copy of each
// record with its own status code, and one overall result.
#include <QList>

class I_KWDataInfo;

class I_KWVaultResult {
 public:
  virtual ~I_KWVaultResult() = default;
  virtual int GetResult() const = 0;
  virtual bool IsOK() const = 0;
  virtual int AddItems(const QList<I_KWDataInfo*>& items) = 0;
  virtual int GetCount() const = 0;
  virtual I_KWDataInfo* GetItem(int index) const = 0;
  virtual int GetStatus(int index) const = 0;
  virtual int SetAllStatus(int status) = 0;
  virtual void SetStatus(int index, int status) = 0;
  virtual void AddItem(const I_KWDataInfo* item, int status) = 0;
};

class C_KWVaultResult : public I_KWVaultResult {
 public:
  C_KWVaultResult() = default;
  ~C_KWVaultResult() override;
  C_KWVaultResult(const C_KWVaultResult&) = delete;
  C_KWVaultResult& operator=(const C_KWVaultResult&) = delete;

  // 1 without items; the status all items share; 1 when they differ.
  int GetResult() const override;
  bool IsOK() const override { return GetResult() == 0; }
  // Copies each record (null stays null) with status 1; gives the list's length.
  int AddItems(const QList<I_KWDataInfo*>& items) override;
  int GetCount() const override { return static_cast<int>(m_items.size()); }
  I_KWDataInfo* GetItem(int index) const override;
  int GetStatus(int index) const override;
  int SetAllStatus(int status) override;
  void SetStatus(int index, int status) override;
  void AddItem(const I_KWDataInfo* item, int status) override;

 private:
  QList<I_KWDataInfo*> m_items;
  QList<int> m_status;
};
