#pragma once

// The bytes of a list's files: a record's and a count's encoding, the reading
// and writing of bytes at an offset, the journal's marks and its change
// (JournalChange, ReadJournal, JournalCrc), an index read as its mark says
// (ReadIndex), and the order of two entries' UTF-8 bytes. Internal to the
// list's units.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/records/StringFile.h"

namespace listfile {

// The journal of a change to several records: "SFJ2", the chain's value,
// the index's record count, the new entry count, the number of runs, each
// run (first slot, number of records, the records), and the CRC-32 of all
// of it. Cleared by zeroing its mark, so that its blocks stay allocated for
// the next change. A second change while the first's index writes may not
// be on the disk yet is never written over it: its journal (holding both
// changes) follows the first in the file, with the same chain value, its
// CRC-32 taken from the first's CRC on, and so on; the last whole journal
// of that chain is the change (ReadJournal). A chain's links stay in the
// file after its mark is zeroed: the value, new to each chain (NewChain),
// makes a later first link's CRC its own, so that no earlier chain's link
// ever follows it, even where the change is the same byte for byte.
constexpr unsigned char kJournalMark[4] = {'S', 'F', 'J', '2'};
// What an earlier writer's journals open with: the same without the chain's
// value. Such a chain is still read (and finished) at an open; none is written.
constexpr unsigned char kUnchainedMark[4] = {'S', 'F', 'J', '1'};
// What the journal holds instead while the index has no count of its own (a
// list written anew until it is closed, one that lost an entry, one being
// emptied): the index's whole records are the list, and it is unfinished. A
// record cut after 4 of its 6 bytes leaves an index that looks like records
// and a count (the first record's cut to "00 00 00 00" is a closed empty
// list byte for byte): only this mark tells the two apart, so every reader
// and the next writer take no count from an index while it stands.
constexpr unsigned char kHeldMark[4] = {'S', 'F', 'H', '1'};
// What it holds while a reopened list's records are all counted and an entry
// may be added after them: a count is the list's only when it equals the
// records before it. An add cut after 4 bytes or fewer of its record leaves
// the bytes of its offset over the count; those are either the count itself
// (the list before the add, byte for byte) or no count of this list.
constexpr unsigned char kCountedMark[4] = {'S', 'F', 'C', '1'};
// What it holds instead, as that mark, where an add's record and count
// straddle a 512-byte sector and go in two writes, the record first: an
// index with no count at all holds that record, which may be torn, and it
// goes (the list reads as before the add, unfinished).
constexpr unsigned char kAppendingMark[4] = {'S', 'F', 'A', '1'};

// The unit a disk writes whole: a write that straddles one may be torn by a
// power cut, either of its parts kept alone.
constexpr int64_t kSector = 512;

// The most records' bytes a journal holds again for a change not yet
// flushed to the index, rather than flushing the index before the next.
constexpr size_t kGuardedBytes = 4096;
// How far into the journal file a chain of such journals goes before the
// index is flushed and the next change starts it again at its front.
constexpr int64_t kJournalSpan = 65536;

// The most bytes a list's index holds: a record for each of the most
// entries a list takes, and the count. A larger one is no list's: it is
// refused before it is read, whatever its size (a sparse one costs its
// reader nothing to make).
constexpr int64_t kMostIndexBytes = int64_t(StringFile::kMaxCount) * 6 + 4;
// The most bytes a list's journal holds: a sort's change names every record
// of the index, with the records of entries added before it, written at the
// front of what an earlier chain left (kJournalSpan and its last link).
constexpr int64_t kMostJournalBytes = kMostIndexBytes + (int64_t(1) << 20);
// That a list holds at most StringFile::kMaxCount entries, in the words
// and figures of the lines people read ("10,000,000"): the writer's for an
// add past them, a reader's for a list left there.
QString MostEntriesWords();

// The marks as the writer keeps them (StringFile::m_mark).
constexpr int kNoMark = 0;
constexpr int kHeld = 1;
constexpr int kCounted = 2;
constexpr int kAppending = 3;

// The change a whole journal holds: the index's record count and the new
// entry count it was written for, and its runs of records (pointing into the
// journal's bytes).
struct JournalChange {
  struct Run {
    uint32_t first = 0;
    const unsigned char* records = nullptr;
    size_t size = 0;
  };
  uint32_t records = 0;
  const unsigned char* count = nullptr;
  std::vector<Run> runs;
};

// What an index's bytes hold: the entry count, the records in the file
// (counted or not) and whether the trailer could be trusted.
struct IndexReading {
  uint32_t count = 0;
  uint32_t records = 0;
  bool trusted = false;
  // The furthest byte any of its whole records addresses (WeighIndex).
  int64_t furthest = 0;
};

I_KWAppCenter* Centre();
QString Address(const void* p);
QString ErrnoText();
void Trace(const QString& text);
void EncodeRecord(const StringFile::Record& r, unsigned char out[6]);
StringFile::Record DecodeRecord(const unsigned char in[6]);
bool ReadAt(int fd, void* buffer, size_t size, int64_t at);
bool WriteAt(int fd, const void* data, size_t size, int64_t at);
bool Truncate(int fd, int64_t size);
int64_t SizeOf(int fd);
void EncodeCount(uint32_t count, unsigned char out[4]);
void AppendCount(std::vector<unsigned char>& out, uint32_t value);
int MarkOf(const std::vector<unsigned char>& journal);
void ApplyMark(int mark, std::vector<unsigned char>& raw);
// The CRC-32 of a journal's bytes: the first's from kJournalStart, a later
// one's from the CRC of the one it follows.
constexpr uint32_t kJournalStart = 0xFFFFFFFFu;
uint32_t JournalCrc(const unsigned char* data, size_t size, uint32_t follows = kJournalStart);
bool ReadJournal(const std::vector<unsigned char>& raw, int64_t indexSize, JournalChange& change);
// A value for a new chain of journals: `previous + 1` where the value of the
// last chain written at the journal's front is known (this open's, or the one
// the file holds there), so that no chain still in the file shares it; drawn
// at random where the file holds none (a new or emptied journal, no link).
uint32_t NewChain(bool known, uint32_t previous);
// Whether a record's bytes hold a NUL byte, a bit for each record. No
// writer's entry holds a NUL byte (an entry is cut at its first), so bytes
// that do were never written there: a write lost to a power cut while a
// later one past it was kept leaves them as zeros.
using LostRecords = std::vector<bool>;
// Finds them for the first `records` records of `raw`, in the bytes they
// address inside the data's first `dataEnd` bytes, and nowhere else: no
// byte of the file is read twice, nor any that no record addresses (a data
// file grown sparse far past its records costs no more than their bytes).
// Besides the bit for each record, it holds their order and a window of
// the data of at most kNulWindow bytes, whatever the data holds.
// False, with errno, when the file cannot be read.
constexpr size_t kNulWindow = size_t(1) << 20;
bool FindNuls(int fd, const std::vector<unsigned char>& raw, uint32_t records, int64_t dataEnd,
              LostRecords& lost);
// What an index's bytes say before any entry's bytes are read: its count,
// its whole records, whether the trailer can be trusted (its count fits the
// records before it, and every counted record lies inside the data's first
// `dataEnd` bytes), and the furthest byte its records address.
IndexReading WeighIndex(const std::vector<unsigned char>& raw, int64_t dataEnd);
// Whether an open looks for entries whose bytes read as NUL (lost to a
// power cut), by the one rule the list's next writer and its readers share,
// so that they never disagree on such an entry: only where a writer may have
// been stopped while its entries' bytes were not all on the disk. A writer
// that closed the list flushed both files and took its journal away, and its
// data file ends where its records' bytes do. One stopped in its midst left a
// journal of the list's there (`journalFound`, whatever it held), a mark
// (`mark`), an index whose count cannot be trusted, or bytes past its
// records (a later entry's, whose record a power cut lost). Elsewhere an
// entry is its bytes up to its first NUL, as its writer reads it.
bool LooksForLostBytes(bool journalFound, int mark, const IndexReading& weighed, int64_t dataEnd);
// Whether the record of slot `i` of `raw` lies inside the data's first
// `dataEnd` bytes.
bool InData(const std::vector<unsigned char>& raw, size_t i, int64_t dataEnd);
// Reads an index as it was left, weighed as WeighIndex weighs it: a record
// whose bytes lie past the data's end, or hold a NUL byte (in `lost`, found
// at least over the records a trusted count counts, or else over every
// whole record), never reached the data file. The records kept are moved to
// the front of `raw` in place; `moved` says whether any left its slot.
IndexReading ReadIndex(std::vector<unsigned char>& raw, const IndexReading& weighed,
                       int64_t dataEnd, const LostRecords& lost, const QString& indexPath,
                       bool& moved);
// A writer that holds a list open marks its data file: a write lock of its
// open file on one byte far past any entry's. Only those who may write the
// file can take it; a reader without the list's lock asks for it on the
// descriptor it reads through (F_OFD_GETLK), never opening the lock file,
// which is its writers' alone. The mark goes with the writer's descriptor
// (its close, or its process's end). A read lock another user holds on that
// byte keeps the mark off, never the writer out: it goes on without it.
void MarkWriting(int data);
// Whether a writer's mark stands on the data file open as `data`; true
// where the look fails (a writer may hold it).
bool WritingMarked(int data);
int CompareUtf8(const char* a, size_t la, const char* b, size_t lb, bool caseSensitive);

}  // namespace listfile
