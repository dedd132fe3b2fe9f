#pragma once
#include <string>

namespace nvtest {

// The fresh PLAT_ROOT folder of this test process.
const std::string& PlatRoot();

// A fresh empty folder below PLAT_ROOT, for one test's own files.
std::string MakeTempDir(const std::string& hint = "t");

// Whole content of a file, or the empty text when it cannot be read.
std::string ReadFile(const std::string& path);

// Writes (replaces) a file; returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);

}  // namespace nvtest
