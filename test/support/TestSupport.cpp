/*
 * Gives tests their scratch folders, whole-file reads and writes, folder snapshots and a polling
 * wait. Scratch paths hang off PLAT_ROOT as it stands at the call, so a path kept from one case
 * still points into that case's folder.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nvtest {

std::string PlatRoot() {
  // Read each time: every test case has a folder of its own.
  const char* v = std::getenv("PLAT_ROOT");
  return std::string(v ? v : "");
}

std::string MakeTempDir(const std::string& hint) {
  // Counts on through the whole process, so two calls with hint "t" give "t-0" and "t-1", even
  // from different threads.
  static std::atomic<int> counter{0};
  std::filesystem::path p = std::filesystem::path(PlatRoot()) / "tmp" /
                            (hint + "-" + std::to_string(counter++));
  std::filesystem::create_directories(p);
  return p.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    // Tested only after `done` has answered false, so even `ms` = 0 gets one try.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened yields the end iterator instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  // Throws if the folder cannot be opened, unlike Entries; a subfolder maps to empty text, just as
  // an empty file does.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    files[e.path().filename().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : std::string();
  return files;
}

}  // namespace nvtest
