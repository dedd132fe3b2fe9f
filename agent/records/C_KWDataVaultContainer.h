#pragma once
// The listing of one remote vault folder, presented as a container whose
// child records are built one at a time, on demand, from the listing's lines.
#include <QString>
#include <cstdint>

#include "agent/records/I_KWDataContainer.h"

class StringFile;
class C_KWDataWithName;

class C_KWDataVaultContainer : public I_KWDataContainer {
 public:
  // Takes ownership of the listing in both forms.
  C_KWDataVaultContainer(StringFile* listing, const C_KWDataWithName* folder);
  explicit C_KWDataVaultContainer(StringFile* listing);
  ~C_KWDataVaultContainer() override;
  C_KWDataVaultContainer(const C_KWDataVaultContainer&) = delete;
  C_KWDataVaultContainer& operator=(const C_KWDataVaultContainer&) = delete;

  int32_t GetType() const override { return 24; }
  // Not a stored object: no text form.
  QString Serialize() const override { return QString(); }
  bool Unserialize(const QString&) override { return false; }
  // The children come only from the listing.
  bool Add(const I_KWDataInfo*) override { return false; }
  I_KWDataInfo* GetAt(int32_t position) override;
  int32_t GetCount() override;
  void Release() override;

 private:
  StringFile* m_listing = nullptr;
  QString m_path;
  int32_t m_vaultId = -1;
  QString m_app;
};
