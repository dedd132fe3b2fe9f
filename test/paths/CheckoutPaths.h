#pragma once
// Paths of this checkout for the tests and benchmarks (data folders, programs
// and libraries of the build), found when the program runs rather than
// written into each source, so that a checkout in another folder compiles the
// same sources the same way and reuses the compiler cache. The build gives
// NV_BIN_DIR and the like as calls of these functions; the text lives as long
// as the program.
#ifdef __cplusplus
extern "C" {
#endif
// The source root, the build root and the folder of this run's test output,
// each followed by relative (empty, "/x" or "x").
const char* nvtest_source_path(const char* relative);
const char* nvtest_build_path(const char* relative);
const char* nvtest_output_path(const char* relative);
#ifdef __cplusplus
}
#endif
