#pragma once
// A disk on which a list's journal, while `on`, stays as it is: its mark can
// be neither zeroed, cut nor removed. It shows what a writer does with a
// mark it could not take away.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test/support/FaultyFileSystem.h"

namespace listtest {

class JournalStays : public nvtest::FaultyFileSystem {
 public:
  bool on = false;
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    if (on && IsJournal(fd)) return Fail();
    return FaultyFileSystem::WriteAt(fd, data, size, offset);
  }
  int Truncate(int fd, off_t size) override {
    if (on && IsJournal(fd)) return Fail();
    return FaultyFileSystem::Truncate(fd, size);
  }
  int RemoveAt(int folder, const std::string& name, int flags) override {
    if (on && EndsWith(name, ".jnl")) return Fail();
    return FaultyFileSystem::RemoveAt(folder, name, flags);
  }

 private:
  static bool IsJournal(int fd) {
    char buffer[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    return n > 0 && EndsWith(std::string(buffer, static_cast<size_t>(n)), ".jnl");
  }
  static int Fail() {
    errno = EIO;
    return -1;
  }
};

}  // namespace listtest
