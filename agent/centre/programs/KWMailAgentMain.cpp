// KWMailAgent64 and KWMailAgent: one source, two builds; the 32-bit build is
// compiled with KW_AGENT32.
#include "agent/foundation/KWBuild.h"
#include "agent/centre/KWMailAgentEntry.h"
#include "platform/StandardOutput.h"

int main(int argc, char** argv) {
#ifdef KW_AGENT32
  KWBuild::SetIs32Bit(true);
#endif
  // Output it could not write (its usage) is said, with why, and fails it as
  // a verb fails.
  return plat::output::Finish("KWMailAgent", KWMailAgentEntry(argc, argv), -1);
}
