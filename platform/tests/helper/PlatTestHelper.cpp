// A second process for the platform tests: each mode does one thing another
// process would do, and reports through its exit code or a file.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CrashGuard.h"
#include "platform/NamedEvent.h"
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

// Each writer of the registry once on KEY (which holds the value "v" and the
// sub key "sub"): their results on standard output, one word each.
int RegWriters(const std::string& keyPath) {
  plat::RegRoot root;
  std::string sub;
  if (!plat::RegFile::SplitKeyPath(keyPath, root, sub)) return 3;
  plat::RegKey key;
  std::string said = "create=" + std::to_string(plat::RegKey::Create(root, sub + "\\new", plat::kKeyAllAccess, key));
  if (plat::RegKey::Open(root, sub, plat::kKeyAllAccess, key) != plat::kSuccess) return 4;
  said += " set=" + std::to_string(key.SetValue("v", plat::kRegSz, "other", 6));
  said += " deletevalue=" + std::to_string(key.DeleteValue("v"));
  said += " deletekey=" + std::to_string(plat::RegKey::DeleteKey(root, sub + "\\sub"));
  said += " deletetree=" + std::to_string(plat::RegKey::DeleteTree(root, sub));
  // A root the hive does not hold yet is made at its first open.
  plat::RegKey users;
  said += " openroot=" + std::to_string(plat::RegKey::Open(plat::RegRoot::Users, "Nobody", plat::kKeyRead, users));
  std::printf("%s\n", said.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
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

// Ends only by overflowing the stack (the limit is never reached).
int Recurse(int depth, int limit) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth == limit) return pad[0];
  return Recurse(depth + 1, limit) + pad[0];
}

// Crashes in the way asked for, under the crash guard.
int Crash(const std::string& kind, const std::string& dump, const std::string& touch, int keepMs) {
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);  // the test wants our dump, not a core file
  if (plat::CrashGuard::Install() != plat::kSuccess) return 3;
  plat::CrashGuard::SetDumpPath(dump);
  plat::CrashGuard::SetKeepRecentDumpMs(keepMs);
  if (!touch.empty()) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 4;
    plat::CrashGuard::SetAfterCrashCommand({std::string(self, n), "touch", touch});
  }
  volatile int zero = 0;
  volatile int* volatile null = nullptr;
  if (kind == "segv") *null = 1;
  if (kind == "abort") std::abort();
  if (kind == "fpe") return 10 / zero;
  if (kind == "stack") return Recurse(0, zero - 1);
  if (kind == "trap") std::raise(SIGTRAP);
  if (kind == "ill") __builtin_trap();
  return 5;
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
  if (mode == "regwriters" && argc == 3) return RegWriters(argv[2]);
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
  if (mode == "touch" && argc == 3) {
    Touch(argv[2]);
    return 0;
  }
  if (mode == "crash" && argc == 6) return Crash(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (mode == "eventset" && argc == 3) {
    plat::NamedEvent e;
    if (e.Open(argv[2]) != plat::kSuccess) return 3;
    return e.Set() == plat::kSuccess ? 0 : 4;
  }
  if (mode == "eventrace" && argc == 6) {
    // Takes the auto-reset event argv[2] as often as it can, answering each
    // take on argv[3], until argv[4] is set; then writes its count to argv[5].
    plat::NamedEvent take, ack, stop;
    if (take.Open(argv[2]) != plat::kSuccess || ack.Open(argv[3]) != plat::kSuccess ||
        stop.Open(argv[4]) != plat::kSuccess)
      return 3;
    plat::NamedEvent* both[] = {&stop, &take};
    int count = 0;
    for (;;) {
      size_t which = 0;
      if (plat::NamedEvent::WaitAny(both, 60000, &which) != plat::kSuccess) return 4;
      if (which == 0) break;
      ++count;
      ack.Set();
    }
    Touch(argv[5], std::to_string(count));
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
