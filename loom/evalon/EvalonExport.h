#pragma once

// Only the two entry points leave the library: its interfaces and node
// classes share names with the declaration engine's, and neither engine may
// bind to the other's.
#if defined(EVALON_BUILD)
#define EVALON_EXPORT __attribute__((visibility("default")))
#else
#define EVALON_EXPORT
#endif
