#include "agent/records/listfile/ListWatch.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileSystem.h"

namespace listfile {

namespace {

constexpr const char* kSuffixes[] = {"", ".idx", ".idx.jnl", ".idx.compacted", ".compact"};

int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// How old a change must be at a look for a later one to move its time: a
// few of the coarse clock's ticks (a file system's stamp may be rounded to
// its own unit, ten milliseconds on some), or two seconds where the stamp
// holds whole seconds (one whose unit is the second, or two).
int64_t SettleOf(const struct timespec& changed) {
  return changed.tv_nsec == 0 ? int64_t(2000000000) : int64_t(20000000);
}

}  // namespace

void ListWatch::Keep(const struct stat& st, Seen& seen) {
  seen.there = true;
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  seen.size = st.st_size;
  seen.changed = st.st_ctim;
  seen.modified = st.st_mtim;
}

bool ListWatch::Alike(const Seen& a, const Seen& b) {
  return a.there == b.there && (!a.there || (a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
                                             Nanoseconds(a.changed) == Nanoseconds(b.changed) &&
                                             Nanoseconds(a.modified) == Nanoseconds(b.modified)));
}

bool ListWatch::Look(int folder, const std::string& leaf, int data) {
  // The time first: a change after the looks is stamped with it or later.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &at_);
  struct stat st {};
  if (plat::Files().Stat(data, &st) != 0) return false;
  Keep(st, data_);
  for (int i = 0; i < kNames; ++i) {
    named_[i] = Seen();
    if (plat::Files().StatAt(folder, leaf + kSuffixes[i], &st, AT_SYMLINK_NOFOLLOW) == 0)
      Keep(st, named_[i]);
    else if (errno != ENOENT)
      return false;
  }
  lock_ = Seen();
  if (plat::Files().StatAt(folder, leaf + ".lck", &st, AT_SYMLINK_NOFOLLOW) == 0)
    Keep(st, lock_);
  else if (errno != ENOENT)
    return false;
  return true;
}

bool ListWatch::DataNamed() const {
  return named_[0].there && named_[0].dev == data_.dev && named_[0].ino == data_.ino;
}

bool ListWatch::Settled(std::chrono::nanoseconds& wait) const {
  int64_t longest = 0;
  auto weigh = [&](const Seen& seen) {
    if (!seen.there) return;
    for (const struct timespec& t : {seen.changed, seen.modified}) {
      const int64_t left = Nanoseconds(t) + SettleOf(t) - Nanoseconds(at_);
      // A time well after the look's is one the clock was set back from:
      // a change now is stamped well before it.
      if (left > 2 * SettleOf(t)) continue;
      if (left > longest) longest = left;
    }
  };
  weigh(data_);
  for (const Seen& seen : named_) weigh(seen);
  // And a tick more: the coarse clock may show the time a tick late.
  wait = std::chrono::nanoseconds(longest > 0 ? longest + 10000000 : 0);
  return longest <= 0;
}

namespace {
std::atomic<size_t> g_locksTableBound{0};
constexpr size_t kLocksTableBytes = size_t(1) << 20;
}  // namespace

void ListWatch::SetLocksTableBound(size_t bytes) { g_locksTableBound = bytes; }

bool ListWatch::WriterHolds() const {
  if (!lock_.there) return false;
  // Each line of the table: "1: FLOCK  ADVISORY  WRITE 812 fd:00:1234 0 EOF",
  // its device's major and minor numbers in hexadecimal; a writer holds the
  // lock alone (WRITE), its readers share it (READ).
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::string table;
  char chunk[8192];
  ssize_t n = 0;
  const size_t bound = g_locksTableBound.load() ? g_locksTableBound.load() : kLocksTableBytes;
  while (table.size() <= bound && ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) table.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0 || table.size() > bound) return true;
  const unsigned long major = ::major(lock_.dev), minor = ::minor(lock_.dev);
  for (size_t at = 0; at < table.size();) {
    size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(at, end - at);
    at = end + 1;
    char kind[16] = {}, how[16] = {}, mode[16] = {};
    unsigned long lineMajor = 0, lineMinor = 0, inode = 0;
    long pid = 0;
    if (line.find("->") == std::string::npos &&
        std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %ld %lx:%lx:%lu", kind, how, mode, &pid, &lineMajor,
                    &lineMinor, &inode) == 7 &&
        std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0 && lineMajor == major &&
        lineMinor == minor && inode == static_cast<unsigned long>(lock_.ino))
      return true;
  }
  return false;
}

bool ListWatch::Same(const ListWatch& other) const {
  if (!Alike(data_, other.data_)) return false;
  for (int i = 0; i < kNames; ++i)
    if (!Alike(named_[i], other.named_[i])) return false;
  return true;
}

}  // namespace listfile
