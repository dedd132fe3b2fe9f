#pragma once
#include <functional>
#include <string>

namespace nvtest {

// The fresh PLAT_ROOT folder of this test process.
std::string PlatRoot();

// A fresh empty folder below PLAT_ROOT, for one test's own files.
std::string MakeTempDir(const std::string& hint = "t");

// Whole content of a file, or the empty text when it cannot be read.
std::string ReadFile(const std::string& path);

// Writes (replaces) a file; returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);

// Polls until `done` answers true (every 5 ms) or `ms` milliseconds pass;
// answers whether it came true.
bool WaitFor(const std::function<bool()>& done, int ms = 20000);

}  // namespace nvtest
