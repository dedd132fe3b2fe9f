#pragma once
// The bytes a process reads from one file, counted through its file
// operations for as long as the counter is installed: a test measures what
// a read costs without leaning on an allocation failing.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace listbytes {

// Counts the bytes read from one file (by its identity) through the
// process's file operations, and the furthest byte read.
class CountsReads : public plat::PosixFileSystem {
 public:
  explicit CountsReads(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    plat::SetFileSystem(this);
  }
  ~CountsReads() override { plat::SetFileSystem(nullptr); }
  CountsReads(const CountsReads&) = delete;
  CountsReads& operator=(const CountsReads&) = delete;
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override {
    const ssize_t n = PosixFileSystem::ReadAt(fd, buffer, size, offset);
    struct stat st {};
    if (n > 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      bytes_ += n;
      furthest_ = std::max<int64_t>(furthest_, offset + n);
    }
    return n;
  }
  int64_t Bytes() const { return bytes_; }
  int64_t Furthest() const { return furthest_; }

 private:
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t bytes_ = 0;
  int64_t furthest_ = 0;
};

}  // namespace listbytes
