#include "agent/foundation/VersionTag.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_defaultTag{0};
}  // namespace

VersionTag::VersionTag(uint8_t kind, uint8_t version) : m_bytes{'K', 'W', kind, version} {}

VersionTag VersionTag::FromBytes(const uint8_t* bytes) {
  VersionTag tag;
  for (int i = 0; i < 4; ++i) tag.m_bytes[i] = bytes[i];
  return tag;
}

VersionTag VersionTag::FromInt(uint32_t word) {
  VersionTag tag;
  for (int i = 0; i < 4; ++i) tag.m_bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  return tag;
}

void VersionTag::Clear() { m_bytes = {0, 0, 0, 0}; }

bool VersionTag::HasPrefix() const { return m_bytes[0] == 'K' && m_bytes[1] == 'W'; }

uint32_t VersionTag::ToInt() const {
  return uint32_t(m_bytes[0]) | uint32_t(m_bytes[1]) << 8 | uint32_t(m_bytes[2]) << 16 |
         uint32_t(m_bytes[3]) << 24;
}

void VersionTag::SetDefault(uint8_t kind, uint8_t version) {
  g_defaultTag.store(VersionTag(kind, version).ToInt(), std::memory_order_relaxed);
}

uint32_t VersionTag::GetDefault() { return g_defaultTag.load(std::memory_order_relaxed); }
