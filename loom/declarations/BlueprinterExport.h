#pragma once

#if defined(BLUEPRINTER_BUILD)
#define BLUEPRINTER_EXPORT __attribute__((visibility("default")))
#else
#define BLUEPRINTER_EXPORT
#endif
