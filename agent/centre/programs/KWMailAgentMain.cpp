// KWMailAgent64 and KWMailAgent: one source, two builds; the 32-bit build is
// compiled with KW_AGENT32.
#include "agent/foundation/KWBuild.h"
#include "agent/centre/KWMailAgentEntry.h"

int main(int argc, char** argv) {
#ifdef KW_AGENT32
  KWBuild::SetIs32Bit(true);
#endif
  return KWMailAgentEntry(argc, argv);
}
