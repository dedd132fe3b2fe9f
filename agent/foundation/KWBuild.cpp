/*
 * Holds one process-wide flag, false until set; relaxed order is enough because no other data is
 * published through it.
 */
#include "agent/foundation/KWBuild.h"

#include <atomic>

namespace {
std::atomic<bool> g_is32Bit{false};
}

bool KWBuild::Is32Bit() { return g_is32Bit.load(std::memory_order_relaxed); }

void KWBuild::SetIs32Bit(bool is32Bit) { g_is32Bit.store(is32Bit, std::memory_order_relaxed); }
