#pragma once

// The entries of a list's index read from its data file: each entry's bytes
// once, as the index's count and records say (ReadEntryBytes). Internal to
// the list's units.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace listfile {

// The entries a read gave, and whether they are the whole list.
struct EntriesRead {
  uint32_t entries = 0;
  bool whole = false;
  bool keptFailed = false;
};

// Reads the entries of the index `raw` (as its mark and journal leave it)
// from the data file `fd` of `dataEnd` bytes, each entry's bytes once, and
// gives each to `entry` in order (where it is set). A trailer that
// can be trusted counts the list's records; else the list is its whole
// records that lie inside the data. Where the list's writer may have been
// stopped while its entries' bytes were not all on the disk (by the rule
// its next writer follows too: LooksForLostBytes, with whether a journal of
// the list's stood beside it and the mark it held), a record whose bytes
// hold a NUL was none a writer made (see FindNuls): it is passed over, and
// the list is not whole. Elsewhere an entry is its bytes up to its first
// NUL, as its writer reads it. Each stretch of the data read goes to `kept`
// (when set) at its offset in the data file, before any entry it holds;
// false from it ends the read. False, with errno (0: the file ends first),
// when a read fails, or `kept` failed (read.keptFailed).
bool ReadEntryBytes(int fd, const std::vector<unsigned char>& raw, int64_t dataEnd, bool journalFound, int mark,
                    const QString& indexPath, const std::function<void(const QString&)>& entry,
                    const std::function<bool(const char*, size_t, int64_t)>& kept, EntriesRead& read);

}  // namespace listfile
