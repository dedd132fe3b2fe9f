#include "agent/records/listfile/ListWatch.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "agent/records/listfile/ListBeside.h"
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

bool ListWatch::Look(int folder, const std::string& leaf, int data, uid_t owner) {
  // The time first: a change after the looks is stamped with it or later.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &at_);
  struct stat st {};
  if (plat::Files().Stat(data, &st) != 0) return false;
  Keep(st, data_);
  for (int i = 0; i < kNames; ++i) {
    named_[i] = Seen();
    if (plat::Files().StatAt(folder, leaf + kSuffixes[i], &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // The data file's own name is looked at whatever it holds now.
      if (i == 0 || !NotListsFile(st, owner)) Keep(st, named_[i]);
    } else if (errno != ENOENT) {
      return false;
    }
  }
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

bool ListWatch::Same(const ListWatch& other) const {
  if (!Alike(data_, other.data_)) return false;
  for (int i = 0; i < kNames; ++i)
    if (!Alike(named_[i], other.named_[i])) return false;
  return true;
}

}  // namespace listfile
