#pragma once

// What a reader that may not take a list's lock looks at to tell that the
// list did not change while it read it (ListWatch): each of the list's files
// by its name, and the data file it reads. Internal to the list's units.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace listfile {

class ListWatch {
 public:
  // Looks at the list whose data file is open as `data` and named `leaf` in
  // the open folder `folder`: the data file, the names of it, its index,
  // its journal and a compaction's files. Only the list's own files count
  // (`owner`'s, NotListsFile): a name beside it that holds anything else is
  // taken for none, so that what another user puts or changes there holds
  // no reader. False, with errno, when a look fails (which tells neither
  // that a file is there nor that it is not).
  bool Look(int folder, const std::string& leaf, int data, uid_t owner);
  // Whether the data file's name still names the file open.
  bool DataNamed() const;
  // Whether each file was last changed long enough before the look that a
  // change after it moves its change time: a file system stamps a change
  // with a clock that moves in ticks (a file system of whole seconds, by the
  // second), so a change in the tick of the look may leave the time as the
  // look saw it. Else `wait` says how long until it would be.
  bool Settled(std::chrono::nanoseconds& wait) const;
  // Whether the two looks saw the same files, unchanged.
  bool Same(const ListWatch& other) const;

 private:
  struct Seen {
    bool there = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec changed {};
    struct timespec modified {};
  };
  static void Keep(const struct stat& st, Seen& seen);
  static bool Alike(const Seen& a, const Seen& b);

  static constexpr int kNames = 5;
  // The data file open, then what its name, ".idx", ".idx.jnl",
  // ".idx.compacted" and ".compact" name.
  Seen data_;
  Seen named_[kNames];
  struct timespec at_ {};
};

}  // namespace listfile
