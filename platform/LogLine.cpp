#include "platform/LogLine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/FileSystem.h"

namespace plat {
namespace {

// The byte the writers of a log lock: far past the end of any log, so that
// it never meets a lock on the file's content.
constexpr off_t kTurnByte = 0x7ffffffffffffffeLL;

unsigned long long SoftSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return ~0ULL;
  return static_cast<unsigned long long>(limit.rlim_cur);
}

// How long a writer waits for its turn in all: a holder that stopped (or
// another writer of the file that keeps the turn) never holds the log up for
// longer; the line then goes unguarded, and is still never cut over another's.
std::atomic<long long> g_turnWaitNs{2000LL * 1000 * 1000};

// After a wait that ran out, the process waits for no turn for 30 times the
// bound (a minute at 2 s): one who keeps the turn costs each writer at most
// one bound in 31, never one a line. The monotonic time of that wait's end,
// or 0 for none.
constexpr long long kRestAfterWait = 30;
std::atomic<long long> g_waitRanOutNs{0};

long long NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 * 1000 * 1000 + now.tv_nsec;
}

// Whether the lock in the way of `turn` is a read lock: no writer takes one
// (each takes its turn with a write lock), so it is of someone who need not
// be able to write the log, and who is not waited for at all.
bool ReadLockInTheWay(int fd, const struct flock& turn) {
  struct flock seen = turn;
  seen.l_pid = 0;
  return ::fcntl(fd, F_OFD_GETLK, &seen) == 0 && seen.l_type == F_RDLCK;
}

// Takes (F_WRLCK) or gives back (F_UNLCK) this descriptor's turn at the file;
// false where the file takes no such lock, a read lock is in the way, or the
// turn did not come within the bound (the write then goes unguarded). Only
// clock_gettime, sleeps and fcntl: a signal handler may call it.
bool Turn(int fd, short type) {
  struct flock turn {};
  turn.l_type = type;
  turn.l_whence = SEEK_SET;
  turn.l_start = kTurnByte;
  turn.l_len = 1;
  const long long bound = g_turnWaitNs.load(std::memory_order_relaxed);
  long long waited = 0;
  long pause = 100 * 1000;  // 0.1 ms, doubled up to 20 ms
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &turn) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (ReadLockInTheWay(fd, turn)) return false;
    if (waited == 0) {
      // Resting after a wait that ran out: the turn is taken only when free.
      const long long ranOut = g_waitRanOutNs.load(std::memory_order_relaxed);
      if (ranOut != 0 && NowNs() - ranOut < kRestAfterWait * bound) return false;
    }
    if (waited >= bound) {
      g_waitRanOutNs.store(NowNs(), std::memory_order_relaxed);
      return false;
    }
    timespec nap{0, pause};
    while (::nanosleep(&nap, &nap) != 0 && errno == EINTR) {
    }
    waited += pause;
    pause = pause * 2 > 20L * 1000 * 1000 ? 20L * 1000 * 1000 : pause * 2;
  }
}

struct Target {
  int fd;
  bool append;
  bool regular;
  unsigned long long* limit;  // the caller's cached limit, or null to look each time
};

bool Append(const Target& target, const char* data, size_t size) {
  FileSystem& files = Files();
  const int fd = target.fd;
  const bool turn = target.regular && target.append && Turn(fd, F_WRLCK);
  int error = 0;
  bool ok = true;
  // Where the line starts, looked at only where it matters: for the limit,
  // and (below) to take a cut line back.
  off_t at = -1;
  unsigned long long limit = target.limit ? *target.limit : SoftSizeLimit();
  if (limit != ~0ULL && target.regular) {
    struct stat st {};
    at = target.append ? (files.Stat(fd, &st) == 0 ? st.st_size : -1) : ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && static_cast<unsigned long long>(at) + size > limit) {
      // A cached limit may have been raised since: it is looked at again.
      if (target.limit) *target.limit = limit = SoftSizeLimit();
      if (static_cast<unsigned long long>(at) + size > limit) {
        ok = false;
        error = EFBIG;
      }
    }
  }
  size_t done = 0;
  while (ok && done < size) {
    const ssize_t n = files.Write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    ok = false;
    error = n < 0 ? errno : ENOSPC;
    // A cut line is taken back (a file that cannot be cut, as a pipe, keeps
    // it). Its bytes end where the descriptor's position now stands; it is
    // cut only while they end the file. With the turn held no other writer
    // that takes turns has added since; one that does not is never cut off.
    const off_t end = done > 0 && target.regular ? ::lseek(fd, 0, SEEK_CUR) : -1;
    const off_t start = end - static_cast<off_t>(done);
    struct stat now {};
    if (end >= 0 && start >= 0 && files.Stat(fd, &now) == 0 && now.st_size == end &&
        files.Truncate(fd, start) == 0)
      ::lseek(fd, start, SEEK_SET);
  }
  if (turn) Turn(fd, F_UNLCK);
  if (!ok) errno = error;
  return ok;
}

bool Regular(int fd) {
  struct stat st {};
  return Files().Stat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool Appends(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) != 0;
}

}  // namespace

void SetLineTurnWait(long long milliseconds) {
  g_turnWaitNs.store(milliseconds * 1000 * 1000, std::memory_order_relaxed);
}

bool AppendLine(int fd, const char* data, size_t size) {
  return Append(Target{fd, Appends(fd), Regular(fd), nullptr}, data, size);
}

LineFile::LineFile(int fd) : m_fd(fd), m_append(Appends(fd)), m_regular(Regular(fd)), m_limit(SoftSizeLimit()) {}

bool LineFile::Append(const char* data, size_t size) {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  return plat::Append(Target{m_fd, m_append, m_regular, &m_limit}, data, size);
}

}  // namespace plat
