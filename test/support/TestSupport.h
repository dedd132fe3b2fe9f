#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder);

// Every entry of a folder with the bytes of its regular files.
std::map<std::string, std::string> FolderBytes(const std::string& folder);

}  // namespace nvtest
