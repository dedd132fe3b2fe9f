/*
 * Holds the process-wide command switch, cancel manager and log level in atomics, so any thread
 * can read them without a lock. The pointers are not owned here.
 */
#include "agent/commands/KWCommandServices.h"

#include <atomic>

namespace {
std::atomic<I_KWCommandSwitch*> g_switch{nullptr};
std::atomic<I_KWCancelManager*> g_cancelManager{nullptr};
std::atomic<int> g_logLevel{0};
}  // namespace

// Acquire pairs with the release in the setter, so a thread that sees the pointer also sees the
// object as built before it was installed.
I_KWCommandSwitch* KWGetCommandSwitch() { return g_switch.load(std::memory_order_acquire); }
void KWSetCommandSwitch(I_KWCommandSwitch* commandSwitch) {
  g_switch.store(commandSwitch, std::memory_order_release);
}

I_KWCancelManager* KWGetCancelManager() { return g_cancelManager.load(std::memory_order_acquire); }
void KWSetCancelManager(I_KWCancelManager* manager) {
  g_cancelManager.store(manager, std::memory_order_release);
}

int KWCommandLogLevel() { return g_logLevel.load(std::memory_order_relaxed); }
void KWSetCommandLogLevel(int level) { g_logLevel.store(level, std::memory_order_relaxed); }
