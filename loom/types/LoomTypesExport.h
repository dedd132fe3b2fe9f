/*
 * Exports marked symbols while the library builds; elsewhere expands to nothing.
 */
#pragma once

#if defined(LOOMTYPES_BUILD)
#define LOOMTYPES_EXPORT __attribute__((visibility("default")))
#else
#define LOOMTYPES_EXPORT
#endif
