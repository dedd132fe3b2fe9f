#pragma once
// Takes whole vaults and leaves out every file whose extension it does not
// list; drives of its kinds get no opinion, other drives are left out.
#include <QList>
#include <QStringList>
#include <cstdint>

#include "agent/selection/I_KWDataFilter.h"

class C_KWFiltreExcludeExtension : public I_KWDataFilter {
 public:
  C_KWFiltreExcludeExtension() = default;
  int32_t GetType() const override { return 53; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;
  int ApplyFilter(const I_KWDataInfo* record) const override;
  I_KWDataFilter* Clone() const override;

  void SetDriveMask(uint64_t mask) { m_driveMask = mask; }
  void AddExtensions(const QStringList& extensions) { m_extensions += extensions; }
  void AddExtension(const QString& extension) { m_extensions << extension; }
  // Each vault id is listed once.
  void AddVaultID(int32_t vaultId);

 private:
  QStringList m_extensions;
  uint64_t m_driveMask = 0;
  QList<int32_t> m_vaultIds;
};
