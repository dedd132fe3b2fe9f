#pragma once
// A process of nobody's that holds a read lock (an open file's, as a reader
// of a list may take it) on bytes of a file it may read, on its own
// descriptor, from when the object is made until it goes. The test must run
// as root.
#include <fcntl.h>
#include <sys/types.h>

#include <string>

#include "test/support/ProcessSupport.h"

namespace listbytes {

class NobodyReadLock {
 public:
  // Bytes [start, start + length) of `path`; a length of 0 reaches to the
  // file's end and past it.
  NobodyReadLock(const std::string& path, off_t start, off_t length)
      : holder_([path, start, length] {
          struct flock range {};
          range.l_type = F_RDLCK;
          range.l_whence = SEEK_SET;
          range.l_start = start;
          range.l_len = length;
          const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &range) == 0;
        }) {}
  bool Holds() const { return holder_.Ok(); }

 private:
  nvtest::OtherUserProcess holder_;
};

}  // namespace listbytes
