#pragma once
// For a second user's process that must have no more rights than a real local
// user: OtherUserProcess keeps the test's capabilities, which would let it
// read, write and lock what no ordinary user can.
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace nvtest {

// Drops every capability of the calling process; true when done.
inline bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The machine as its programs meet it, for the rest of this test program: a
// mount namespace of its own whose /run is an empty folder of root's (so the
// machine runtime folder is made afresh and vanishes with the process), no
// PLAT_ROOT, no XDG_RUNTIME_DIR and `home` as HOME. The variables come back
// when the object goes. Entered() is false without the privilege to do it.
class PrivateMachine {
 public:
  explicit PrivateMachine(const std::string& home) {
    for (const char* name : {"PLAT_ROOT", "XDG_RUNTIME_DIR", "HOME"})
      if (const char* v = std::getenv(name)) saved_.push_back({name, v});
    entered_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    if (!entered_) return;
    ::unsetenv("PLAT_ROOT");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("HOME", home.c_str(), 1);
  }
  ~PrivateMachine() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  PrivateMachine(const PrivateMachine&) = delete;
  PrivateMachine& operator=(const PrivateMachine&) = delete;
  bool Entered() const { return entered_; }

 private:
  struct Variable {
    std::string name, value;
  };
  std::vector<Variable> saved_;
  bool entered_ = false;
};

}  // namespace nvtest
