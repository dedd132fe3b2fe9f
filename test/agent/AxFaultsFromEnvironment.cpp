// Linked only into the test builds of the agent programs: the faults named by
// the environment value NV_AX_FAULTS are set before main runs, so that a test
// can reach the error paths of a whole agent process; NV_LIST_WAIT_MS sets
// how long a list's writer waits for its holder.
#include <QString>
#include <cstdlib>

#include "agent/mail/automation/AxFaults.h"
#include "agent/records/StringFile.h"

namespace {
const bool g_faultsRead = [] {
  if (const char* env = std::getenv("NV_AX_FAULTS")) ax::AddFaults(QString::fromUtf8(env));
  // A list's writer waits so long for the list's holder that a test of its
  // end would last minutes: the test sets a shorter wait.
  if (const char* env = std::getenv("NV_LIST_WAIT_MS")) StringFile::SetWaitBound(std::atoi(env));
  return true;
}();
}  // namespace
