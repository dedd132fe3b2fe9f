// A second process for the platform tests: each mode does one thing another
// process would do, and reports through its exit code or a file.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/RegFile.h"
#include "platform/Registry.h"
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
  if (mode == "lock" && argc == 5) {
    plat::NamedMutex m;
    if (m.Open(argv[2]) != plat::kSuccess || !m.TryLock()) return 3;
    Touch(argv[3]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
    return 0;
  }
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
