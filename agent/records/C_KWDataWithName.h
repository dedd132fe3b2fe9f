#pragma once
// A data-info record with an item name: its id is always path + name.
#include "agent/records/C_KWDataInfo.h"

class C_KWDataWithName : public C_KWDataInfo {
 public:
  C_KWDataWithName();
  explicit C_KWDataWithName(const QString& fullPath);
  C_KWDataWithName(const C_KWDataWithName& other);
  ~C_KWDataWithName() override;

  void SetPath(const QString& path) override;
  void SetDate(const QString& date) override;

  virtual QString GetName() const;
  virtual QString GetFullPath() const;
  virtual void SetName(const QString& name);
  virtual void SetFullPath(const QString& fullPath);

  // A folder record for a record that carries the directory bit 0x20, else null.
  C_KWDataFolderInfo* MakeFolderInfo() const;

 private:
  QString m_name;
};
