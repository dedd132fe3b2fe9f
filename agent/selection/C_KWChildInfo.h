/*
 * Carries a 32-bit count and a 64-bit size through the I_KWChildInfo interface; both start at
 * zero, so a default object can be filled afterwards by Unserialize.
 */
#pragma once
// Child statistics of a folder tree (type 203): "type=203|count|size".
#include "agent/selection/I_KWChildInfo.h"

class C_KWChildInfo : public I_KWChildInfo {
 public:
  C_KWChildInfo() = default;
  C_KWChildInfo(uint32_t count, uint64_t size) : m_count(count), m_size(size) {}
  int32_t GetType() const override { return 203; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;
  uint64_t GetSize() const override { return m_size; }
  uint32_t GetCount() const override { return m_count; }

 private:
  uint32_t m_count = 0;
  uint64_t m_size = 0;
};
