/*
 * Makes marked classes visible outside the shared library while it is built.
 */
#pragma once

#if defined(LOOMWIDGETS_BUILD)
#define LOOMWIDGETS_EXPORT __attribute__((visibility("default")))
#else
#define LOOMWIDGETS_EXPORT
#endif
