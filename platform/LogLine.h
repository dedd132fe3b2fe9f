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
// take-back never removes a line of another writer that appends this way.
// A read lock in the way of the turn (which anyone who may read the log can
// take, and no writer takes) is not waited for: the line goes at once,
// unguarded. A write lock in the way (a writer stopped while it holds the
// turn, or another user who may write the log keeping it) is waited for 2 s
// at most; after a wait that ran out, the process takes a turn only where it
// is free for 30 times that bound (a minute), so such a holder costs a writer
// at most one bound in 31, never one a line. A line without its turn is
// written all the same, and a cut one is still taken back only while its own
// bytes end the file.
// Threads that share one descriptor share its lock: they take turns themselves.
#include <cstddef>

namespace plat {

// Appends `size` bytes at the end of the file `fd` (opened with O_APPEND) or
// at its position: true once all are written, false with errno set and the
// file as it was before the call.
bool AppendLine(int fd, const char* data, size_t size);

// How long a writer waits for its turn at most (2000 ms unless set), for
// every line this process writes from now on; the rest after a wait that
// ran out is 30 times the bound in force when a line looks at it.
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
