#pragma once
// One line of a log (or one piece of a trace) added to an open file: whole,
// or not at all. A full disk or a limit on file sizes loses that line only:
// a line that would pass the limit is not begun (so the limit's signal never
// ends the program), and one that was cut is taken back, so that the next
// line starts where a line ends. Written through plat::Files(); no memory is
// allocated, so a signal handler may log with it.
//
// Several writers of one log (processes, or threads each with a descriptor of
// its own) take turns: a writer appending to a regular file holds a lock on
// it (an open-file lock on one byte far past any log's end, apart from the
// whole-file locks of sharing modes) across its write and any take-back, so
// that a cut line is gone before another writer's line can follow it, and a
// take-back never removes a line of another writer that appends this way. A
// turn that does not come within 2 s (a holder stopped, or another user who
// may write the log keeping it) is not waited for longer: the line is then
// written without it, and a cut one is still taken back only while its own
// bytes end the file.
// Threads that share one descriptor share its lock: they take turns themselves.
#include <cstddef>

namespace plat {

// Appends `size` bytes at the end of the file `fd` (opened with O_APPEND) or
// at its position: true once all are written, false with errno set and the
// file as it was before the call.
bool AppendLine(int fd, const char* data, size_t size);

// How long a writer waits for its turn at most (2000 ms unless set), for
// every line this process writes from now on.
void SetLineTurnWait(long long milliseconds);

// An open file that lines or pieces go to often (a trace), looked at once
// when it is taken: whether it appends and whether it is a regular file, and
// the limit on file sizes, looked at again only where the bytes could pass
// it. Each Append is as AppendLine.
class LineFile {
 public:
  LineFile() = default;
  explicit LineFile(int fd);
  int Fd() const { return m_fd; }
  bool Append(const char* data, size_t size);

 private:
  int m_fd = -1;
  bool m_append = false;
  bool m_regular = false;
  // The soft limit on file sizes when last looked at (~0 for none).
  unsigned long long m_limit = ~0ULL;
};

}  // namespace plat
