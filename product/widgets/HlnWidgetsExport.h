/*
 * Gives a class default symbol visibility while HLNWIDGETS_BUILD is defined, and expands to
 * nothing otherwise.
 */
#pragma once

#if defined(HLNWIDGETS_BUILD)
#define HLNWIDGETS_EXPORT __attribute__((visibility("default")))
#else
#define HLNWIDGETS_EXPORT
#endif
