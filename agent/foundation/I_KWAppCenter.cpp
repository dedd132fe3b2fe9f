/*
 * Holds the process-wide centre in an atomic pointer; replacing it deletes nothing.
 */
#include "agent/foundation/I_KWAppCenter.h"

#include <atomic>

namespace {
std::atomic<I_KWAppCenter*> g_appCenter{nullptr};
}  // namespace

I_KWAppCenter* GetAppCenter() { return g_appCenter.load(); }

void SetAppCenter(I_KWAppCenter* centre) { g_appCenter.store(centre); }
