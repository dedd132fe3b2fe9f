#pragma once
// Leaves out files outside a size range and looks into the drives of its kinds.
#include <cstdint>

#include "agent/selection/I_KWDataFilter.h"

class C_KWFiltreSize : public I_KWDataFilter {
 public:
  C_KWFiltreSize() = default;
  int32_t GetType() const override { return 52; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;
  int ApplyFilter(const I_KWDataInfo* record) const override;
  I_KWDataFilter* Clone() const override;

  // 0 for either bound means no bound on that side.
  void SetSizeRange(uint64_t minimum, uint64_t maximum);
  void SetDriveMask(uint64_t mask) { m_driveMask = mask; }

 private:
  uint64_t m_minimum = 0;
  uint64_t m_maximum = 0;
  uint64_t m_driveMask = kwfilter::kDriveBit;
};
