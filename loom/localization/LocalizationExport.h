#pragma once

// Only the style constants leave the library by name; everything else stays
// inside, so that the plug-in never binds classes of other libraries in the host.
#if defined(LOCALIZATION_BUILD)
#define LOCALIZATION_EXPORT __attribute__((visibility("default")))
#else
#define LOCALIZATION_EXPORT
#endif
