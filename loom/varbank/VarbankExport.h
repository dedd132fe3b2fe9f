/*
 * Gives VARBANK_EXPORT default symbol visibility when VARBANK_BUILD is defined, otherwise nothing.
 */
#pragma once

#if defined(VARBANK_BUILD)
#define VARBANK_EXPORT __attribute__((visibility("default")))
#else
#define VARBANK_EXPORT
#endif
