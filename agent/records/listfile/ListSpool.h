#pragma once

// Where a reader that may not take a list's lock keeps the bytes it read
// until it knows the list did not change meanwhile (ListSpool): an unnamed
// file of its own, so that what it holds in memory does not grow with the
// list, nor with how many records name the same bytes. Internal to the
// list's units.

#include <QString>
#include <cstddef>
#include <cstdint>

namespace listfile {

class ListSpool {
 public:
  ListSpool() = default;
  ListSpool(const ListSpool&) = delete;
  ListSpool& operator=(const ListSpool&) = delete;
  ~ListSpool();

  // Makes the file, with no name, readable by this user alone, in $TMPDIR
  // (or /tmp), and looks at the size of its blocks: false, with errno, when
  // it cannot be made or looked at.
  bool Make();
  // Writes bytes read from the data file at their offset there: the file is
  // a sparse copy of what was read, never larger than the data file,
  // however many records name the same bytes, and with a hole wherever a
  // block of them is all NUL, so that its blocks on disk are no more than
  // the data file's blocks that hold other bytes. Nothing is written past
  // this process's limit on file sizes (EFBIG). False, with errno.
  bool Keep(const char* bytes, size_t size, int64_t at);
  int Descriptor() const { return m_fd; }
  // What a reader says after the list's path where the file could not be
  // made or written, failing with `error`: which folder and why (the limit
  // on file sizes where that limit refused the bytes here), and what to do.
  QString Failure(int error) const;

 private:
  // Whether the file may reach `end` bytes: false, with EFBIG, where that
  // passes this process's limit on file sizes, which is then kept.
  bool MayReach(int64_t end);
  // Writes the bytes of `bytes` (which are the data file's from `from`) from
  // `at` to `end` in one write.
  bool Write(const char* bytes, int64_t from, int64_t at, int64_t end);

  int m_fd = -1;
  // How long the file is.
  int64_t m_size = 0;
  // The size of its blocks, as its file system keeps them.
  int64_t m_block = 0;
  // The limit on file sizes that refused a write or growth, -1 while none
  // did: an EFBIG of the file system's own is no word on that limit.
  int64_t m_refusedBy = -1;
};

}  // namespace listfile
