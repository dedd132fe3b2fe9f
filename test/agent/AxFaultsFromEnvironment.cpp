// Linked only into the test builds of the agent programs: the faults named by
// the environment value NV_AX_FAULTS are set before main runs, so that a test
// can reach the error paths of a whole agent process.
#include <QString>
#include <cstdlib>

#include "agent/mail/automation/AxFaults.h"

namespace {
const bool g_faultsRead = [] {
  if (const char* env = std::getenv("NV_AX_FAULTS")) ax::AddFaults(QString::fromUtf8(env));
  return true;
}();
}  // namespace
