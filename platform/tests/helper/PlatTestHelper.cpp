// A second process for the platform tests: each mode does one thing another
// process would do, and reports through its exit code or a file.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/RegFile.h"
#include "platform/Registry.h"
#include "platform/Runtime.h"
#include "platform/Window.h"

namespace {

void Touch(const std::string& path, const std::string& text = "ready") {
  std::ofstream(path + ".tmp") << text;
  std::rename((path + ".tmp").c_str(), path.c_str());
}

int SetValues(const std::string& keyPath, const std::string& prefix, int count) {
  plat::RegRoot root;
  std::string sub;
  if (!plat::RegFile::SplitKeyPath(keyPath, root, sub)) return 3;
  plat::RegKey key;
  if (plat::RegKey::Create(root, sub, plat::kKeyAllAccess, key) != plat::kSuccess) return 4;
  for (int i = 0; i < count; ++i) {
    std::string name = prefix + std::to_string(i);
    std::string value = "v" + std::to_string(i);
    if (key.SetValue(name, plat::kRegSz, value.data(), value.size() + 1) != plat::kSuccess)
      return 5;
  }
  return 0;
}

// 0 when the value reads as expected (UTF-8 text), 1 when it differs, else
// 10 + the result of the failing call.
int GetValue(const std::string& keyPath, const std::string& name, const std::string& expected) {
  plat::RegRoot root;
  std::string sub;
  if (!plat::RegFile::SplitKeyPath(keyPath, root, sub)) return 3;
  plat::RegKey key;
  if (plat::Result r = plat::RegKey::Open(root, sub, plat::kKeyRead, key); r != plat::kSuccess)
    return 10 + r;
  std::vector<uint8_t> data;
  if (plat::Result r = key.QueryValue(name, nullptr, &data); r != plat::kSuccess) return 10 + r;
  std::string text(data.begin(), data.end());
  return text.substr(0, text.find('\0')) == expected ? 0 : 1;
}

// The result of creating a key (an 8-bit exit code: 5 for access denied).
int CreateKey(const std::string& keyPath) {
  plat::RegRoot root;
  std::string sub;
  if (!plat::RegFile::SplitKeyPath(keyPath, root, sub)) return 3;
  plat::RegKey key;
  plat::Result r = plat::RegKey::Create(root, sub, plat::kKeyAllAccess, key);
  if (r == plat::kSuccess) r = key.SetValue("by", plat::kRegSz, "helper", 7);
  return r;
}

// Writes where this user's runtime folder and a "Global\" lock lie (or why not).
int RuntimeFolders(const std::string& out) {
  std::string user, lock, userError, lockError;
  plat::Result ru = plat::Runtime::UserFolder(user, &userError);
  plat::Result rl = plat::Runtime::ObjectPath("lock", "Global\\Norvane.Probe", lock, &lockError);
  Touch(out, std::to_string(ru) + "\n" + (ru == plat::kSuccess ? user : userError) + "\n" +
                 std::to_string(rl) + "\n" + (rl == plat::kSuccess ? lock : lockError) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "ignore-term" && argc == 4) {
    std::signal(SIGTERM, SIG_IGN);
    Touch(argv[3]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "regset" && argc == 5) return SetValues(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "regget" && argc == 5) return GetValue(argv[2], argv[3], argv[4]);
  if (mode == "regcreate" && argc == 3) return CreateKey(argv[2]);
  if (mode == "runtime" && argc == 3) return RuntimeFolders(argv[2]);
  if (mode == "trylock" && argc == 3) {
    plat::NamedMutex m;
    if (m.Open(argv[2]) != plat::kSuccess) return 3;
    return m.TryLock() ? 0 : 1;
  }
  if (mode == "lock" && argc == 5) {
    plat::NamedMutex m;
    if (m.Open(argv[2]) != plat::kSuccess || !m.TryLock()) return 3;
    Touch(argv[3]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
    return 0;
  }
  if (mode == "window" && argc == 5) {
    plat::Window w;
    if (w.Create(argv[2]) != plat::kSuccess) return 3;
    Touch(argv[3]);
    plat::WindowMessage m;
    if (w.Receive(m, 10000) != plat::kSuccess) return 4;
    Touch(argv[4], std::to_string(m.message) + " " + std::to_string(m.wParam) + " " +
                       std::to_string(m.lParam) + " " + std::to_string(m.sender));
    return 0;
  }
  if (mode == "post" && argc == 6)
    return plat::Window::Post(std::atoi(argv[2]), static_cast<uint32_t>(std::atoi(argv[3])),
                              std::strtoull(argv[4], nullptr, 10), std::atoll(argv[5]));
  return 2;
}
