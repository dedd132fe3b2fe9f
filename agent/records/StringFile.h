#pragma once
// The toolkit's list file: an append-only list of texts addressed by position,
// kept as a data file of UTF-8 bytes and an index file (".idx") of 6-byte
// records (int32 offset, uint16 length, little-endian) followed by a 4-byte
// count trailer. The backup client reads both files: their bytes are fixed.
// The trailer is kept up to date while the list is open, so a process killed
// with the list open leaves the count of its last finished change; an entry
// counts only once its bytes and its record are written. A change of several
// records goes through a journal beside the index (".idx.jnl"), which also
// holds the writer's mark while the index has no count of its own (a list
// written anew until it is closed, one that lost an entry): 4 bytes of a cut
// record could otherwise pass for a count.
#include <sys/types.h>

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct stat;

namespace plat {
class WriterLock;
struct LastLink;
}

class StringFile {
 public:
  // A new empty list under a temporary name ("S" + counter in the temp dir;
  // a name another process holds is skipped).
  StringFile(bool temporary, bool fileBacked);
  // A list on a path: created anew, or the existing list reopened for appending.
  StringFile(const QString& path, bool create, bool temporary, bool fileBacked);
  virtual ~StringFile();
  StringFile(const StringFile&) = delete;
  StringFile& operator=(const StringFile&) = delete;

  // Reads the list on a path for one who only looks at it (a dump, a client
  // reading an answer): each entry in order goes to `entry`. Nothing on the
  // disk is created, changed or finished; a change a killed writer left half
  // done is read as the next writer's open will find it. The list's lock is
  // held as its writers hold it, by a reader that may open or make its lock
  // file (it goes again with its last holder); one that may not reads
  // without it. False, with why in
  // `why`, for a missing or unreadable list or one another process holds open,
  // and for one its writer never finished (a killed writer's, or one that
  // lost an entry, which its writer left marked so), after its whole records
  // went to `entry`: `unfinished` then says so, and `why` is a whole
  // sentence about the list. The files beside the list count only when they
  // are the list's own, its owner's (the data file's; the index's for the
  // journal), or the reader's where it is neither root nor the owner: an
  // index that is not fails the read, a journal or a compaction's file that
  // is not is passed over, and the list's own journal the reader may not
  // read fails the read. A name that is a link is the list it leads to
  // (followed by the rule for a caller's link, as ReachThrough's caller
  // follows it), read with the files beside that list.
  static bool ReadEntries(const QString& path, const std::function<void(const QString&)>& entry,
                          QString* why, bool* unfinished = nullptr);
  // The same for the list named by the exact bytes `name`, which may be no
  // UTF-8 (no text holds such a name): it and the files beside it are
  // opened by those bytes, and `why` shows the name as the log does, a byte
  // that is no UTF-8 as "\xNN".
  static bool ReadEntriesNamed(const QByteArray& name, const std::function<void(const QString&)>& entry,
                               QString* why, bool* unfinished = nullptr);

  // A name whose link its caller followed by the caller's own rule (a link
  // another user planted may lead elsewhere): while it stays reached so, a
  // list opens the file `fd` (an O_PATH descriptor will do) for that name,
  // never the name again, and the list is that file: its lock, index,
  // journal and compaction's files stand beside it, in `folder` (the folder
  // the caller's rule found it in; -1: the folder its path leads to now,
  // walked by that rule), so that its writers by either name meet at one
  // lock. They are made there only where the link's owner could make a file
  // (a link of another user than ours or root's); else the list is refused
  // before any byte, at its lock file. `linkOwner` is the owner of the link
  // the caller followed, as the look that followed it found it: the name is
  // never looked at again, so that what its owner puts under it since (no
  // link, a file) changes nothing. Files beside the name itself are
  // none of the list's. Every other name of a list is opened without
  // following a link under it, so that no list file is made or written
  // through a link. The caller keeps `fd` and `folder` open until it calls
  // Unreach.
  static void ReachThrough(const QString& path, int fd, int folder, uid_t linkOwner);
  // The same, whose name it is as the caller's walk counted every link on
  // its way (plat::LastLink): another user's link anywhere there decides,
  // as it does for the list's readers.
  static void ReachThrough(const QString& path, int fd, int folder, const plat::LastLink& links);
  static void Unreach(const QString& path);
  // The path of the file the list named `path` is, as the system names it
  // now: its lock, index and journal are that path + ".lck", ".idx" and
  // ".idx.jnl". A name reached through a link is the file it leads to, found
  // as the list's writers find it; any other name is `path` itself. Empty
  // where the file reached stands under no name in its folder (renamed
  // elsewhere or removed since). For the lines that name those files.
  static QString FilesAt(const QString& path);
  // Opens a file of a list (its data or its ".idx") to read it, the way a list
  // opens its files: a reached name through what it was reached to, any other
  // without following a link under it; never waiting (on a FIFO), and only a
  // regular file. The descriptor, which the caller closes, or -1.
  static int OpenToRead(const QString& path);

  // Whether the list was opened on its files whole (a list kept in memory
  // always is): a list that could not be opened takes no entry.
  bool IsOpen() const;
  // Closes the list as its end would, and answers whether it stands whole on
  // the disk: opened, every entry added, its count written and flushed.
  bool Finish();
  // The system's error of this thread's last failed open of a list file, when
  // that file was `path` (a data file, an index or a lock file), or
  // kHeldByAnotherUser; else 0. A list refused for its journal (one larger
  // than any list's: EFBIG) gives it for its data file and its index too.
  static int OpenError(const QString& path);
  // Why the lock file `path` (a data file's name + ".lck"), the index, or
  // the journal (".idx.jnl", whose name holding none of the list's refuses
  // a write that needs it), was refused by this thread's last failed open,
  // in words after its name ("is a link"); empty when it was not. An index
  // or a journal larger than any list's is refused so (OpenError: EFBIG),
  // before it is read, and the list is left as it is.
  static QString LockRefusal(const QString& path);
  // Whether that refusal was that the lock file is missing and its folder
  // may not be written (no name there to remove).
  static bool LockNotMade(const QString& path);
  // What beside the list `path` keeps its writers out, as a look sees it
  // now from this process, opening nothing: its data file with a second name
  // (kSecondNameWords), its lock file, or its index or journal that is none
  // of the list's. True with the name (`path`, or `path` + ".lck", ".idx" or
  // ".idx.jnl") and why in words ("is a link", as LockRefusal says it); false
  // when none is in the way.
  static bool NameInTheWay(const QString& path, QString& name, QString& why);
  // The open failed at once because a process that may be of another user
  // holds the list (its lock, or a lease on one of its files): only the
  // list's own writers of our user (and root) are waited for.
  static constexpr int kHeldByAnotherUser = -2;
  // The open failed because the list's data file has a second name (a hard
  // link): a list is its data file and its index together, and each name
  // would have a lock and an index of its own, so a writer by one name and a
  // reader by the other would not meet, and a reader would read the other
  // name's index over the data. Neither its writers nor its readers take it,
  // whichever name they are given; kSecondNameWords says why and what to do,
  // after the name.
  static constexpr int kSecondName = -3;
  static constexpr char kSecondNameWords[] =
      "has a second name (a hard link), and each name of a list would have an index of its own: remove the "
      "other name and its .idx, keeping the name whose .idx was written last, or remove either and write the "
      "list again";
  // A writer that finds its list held by another process of our user (or
  // root) waits for it, trying again every few hundredths of a second, up to
  // 102.3 s in all; once it has waited a second, `notice` (when set) is told
  // the list's name, once for that wait, from the waiting thread.
  static void SetWaitNotice(std::function<void(const QString& path)> notice);
  // The whole of that wait, in milliseconds (0: the usual one). For tests.
  static void SetWaitBound(int ms);
  static int WaitBound();
  // The same in whole seconds, rounded up: the one figure every line a
  // person reads gives for it.
  static int WaitBoundSeconds();

  uint32_t Count() const { return m_count; }
  QString GetFileName() const { return m_dataPath; }
  QString Get(uint32_t i);
  void Add(const QString& text);
  void AddFlushed(const QString& text);
  void AddAt(uint32_t i, const QString& text);
  void Exchange(uint32_t a, uint32_t b);
  void Remove(uint32_t i);
  void Clear();
  void Compact();
  int32_t IndexOf(const QString& text);
  void Sort(bool caseSensitive);

  bool IsSorted() const { return m_sorted; }
  bool IsTemporary() const { return m_temporary; }
  void SetTemporary(bool on) { m_temporary = on; }
  int32_t ReadErrors() const { return m_readErrors; }

  // One index record: where an entry's bytes lie in the data file (in memory
  // mode the offset is a position into the list of texts).
  struct Record {
    int32_t offset = 0;
    uint16_t length = 0;
    uint16_t unused = 0;
  };
  static_assert(sizeof(Record) == 8);

  // Entries longer than this many UTF-8 bytes are refused.
  static constexpr uint32_t kMaxEntryBytes = 65535;
  // The most entries a list holds: an add past them is refused, and an
  // index larger than their records and count is none of a list's.
  static constexpr uint32_t kMaxCount = 10000000;

 protected:
  // Sorts sort-buffer slots first..last (inclusive) by text with the case mode;
  // equal texts keep their order. Subclasses replace it to sort by their own key.
  virtual void MergeSort(uint32_t first, uint32_t last);

  bool _open(bool exclusive, bool create);
  // Opens the list, making it when missing; it is new only when both files
  // are empty once held.
  bool _openOrCreate(bool exclusive);
  // The rest of an open of an existing list, both files held.
  bool _openHeld(bool exclusive);
  bool _openFile(bool exclusive, const char* mode);
  bool _tryOpenFile(bool exclusive, const char* mode);
  void _close();
  QString _Get(const Record& record);
  int32_t _Find(const QString& text, int32_t low, int32_t high);
  bool IsMemory() const;
  // Compares two texts with the case mode, as QString::compare does.
  int CompareTexts(const QString& a, const QString& b) const;
  // The whole data file's bytes while a sort of a file-backed list runs, else null.
  const std::vector<char>* SortData() const { return m_sortDataLoaded ? &m_sortData : nullptr; }

  bool m_temporary = false;
  // The open files, -1 when closed.
  int m_data = -1;
  int m_index = -1;
  // The lock of the list's writers (a lock file beside the data file's
  // name), taken before the data file is opened and held until the list is
  // closed: other writers and readers are kept out while the list is open.
  std::unique_ptr<plat::WriterLock> m_lock;
  uint32_t m_count = 0;
  QString m_dataPath;
  QString m_indexPath;
  std::vector<Record> m_sortBuffer;
  QStringList m_strings;
  QList<int32_t> m_positions;
  int32_t m_readErrors = 0;
  int32_t m_caseMode = 1;
  bool m_fileBacked = false;
  bool m_sorted = false;
  QMutex m_mutex;

 private:
  void InitPath(const QString& path);
  bool ReadRecord(uint32_t i, Record& record);
  // Records written over slots first, first + 1, ... (6 bytes each).
  struct Run {
    uint32_t first = 0;
    std::vector<unsigned char> records;
  };
  static Run MakeRun(uint32_t slot, const Record& record);
  // Writes the runs and the count as one change: a process killed in its
  // middle leaves a journal that the next open finishes.
  bool WriteRecords(const std::vector<Run>& runs, uint32_t count);
  // Flushes the index: the change its journal guards is then on the disk.
  bool FlushIndex();
  // Before anything but a change of several records writes over the
  // journal or the index: the change the journal guards reaches the index on
  // the disk (a power cut would otherwise find part of it there and its
  // journal gone); with `drop` its journal then goes. False when the flush fails.
  bool SettleJournal(bool drop);
  QString JournalPath() const;
  bool FinishPendingChange();
  // Zeroes the journal's mark (or lets the journal go); false when it stays.
  bool ClearJournal();
  // Writes `mark` over the front of the journal open as `fd`, and after it
  // a chain's value that no chain in the file has.
  bool WriteFront(int fd, const unsigned char mark[4]);
  // Whether a file under the journal's name is the list's journal, by the
  // rule its readers share: regular, with one name, of the index's owner (or
  // our own, where we are neither root nor that owner), in `lists`; false,
  // with errno, when the index's owner cannot be looked at.
  bool IsListsJournal(const struct stat& st, bool& lists) const;
  // Opens the list's journal once, or makes it new for the index's owner
  // (an empty one our own writer left wrong is cleared and made anew);
  // false when the name holds anything else (which is left as it is, with
  // why in m_journalRefused) or it cannot be made.
  bool OpenJournal();
  // Puts a mark in the journal: that the index has no count of its own
  // (readers then take its whole records, unfinished), or that every record
  // is counted (a count that is not the number of records is none). Unmark
  // clears it.
  bool Mark(int mark);
  bool MarkHeld();
  bool Unmark();
  // For a list written anew: the mark that the index has no count of its
  // own takes the place of whatever an earlier life left in the journal, or
  // that journal is taken away. False, with errno, when the list's journal
  // can be neither marked, removed nor voided, or its name holds none of the
  // list's (the list is then not written anew). `durable`: the mark is
  // flushed before anything it guards is written.
  bool MarkAnew(bool durable);
  // Whether the journal's name can take the mark that the index has no
  // count of its own (its file opened, or the name freed): asked before a
  // list written anew or emptied cuts its index, so that a list the mark
  // cannot be made for is left as it was.
  bool JournalMarkable();
  // Takes the list's journal away: its name removed, or else its mark
  // zeroed. True when nothing a reader would apply stands under the name.
  bool VoidJournal();
  bool DropJournal();
  bool ReplayJournal();
  // Gives up an open that could not make the list whole: the files are let
  // go of as the failed step left them, and the list takes no entry.
  void AbandonOpen();
  // Removes the data file and index this open made, still empty, when a new
  // list cannot be written after all: a refusal leaves nothing of its own.
  void RemoveWhatItMade();
  void CountReadError(const char* where);
  bool AppendBytes(const QString& text, bool flushed);
  // Marks the list as not whole and takes its count off the disk, with the
  // records beyond it.
  void Unfinish();
  // Makes the records of slots first..end-1 point past any data, so that
  // none of them is ever read as a whole record.
  bool SpoilRecords(uint32_t first, uint32_t end);
  // Writes the count trailer after the index's records.
  bool WriteTrailer();
  // Writes an added entry's record at `at` and the new count after it
  // (buf's 10 bytes; the record alone while the trailer is held), so that
  // no torn write leaves the count over a record that is not whole.
  bool WriteRecordAndCount(const unsigned char buf[10], int64_t at);
  // Writes the trailer a list written anew holds back until its close or its
  // first change other than an append.
  bool EndHeldTrailer();
  // Reads the index as it was left (a trailer is trusted only when it fits)
  // and makes it whole again: records, then the trailer.
  bool Recover();
  // Finishes or undoes a compaction that a crash interrupted: false, with
  // errno, when what it left could not be looked at or put in place (it
  // stays for the next opener).
  bool FinishCompaction();
  // Records in the index file, counted or not (the trailer follows them).
  uint32_t m_records = 0;
  // A list written anew has no trailer until it is closed: a writer killed
  // before that leaves a list any reader can tell was never finished.
  bool m_trailerHeld = false;
  // The list's open or one of its entries failed: the list on the disk is
  // not whole.
  bool m_broken = false;
  // An entry or a change was refused before any of its bytes because the
  // journal's name holds none of the list's: the list on the disk is whole,
  // but without what its caller asked for.
  bool m_refused = false;
  // Whether this list's open made its data file, its index.
  bool m_madeData = false;
  bool m_madeIndex = false;
  // Why the journal's name holds none of the list's, as the last
  // OpenJournal found it; null when it did not.
  const char* m_journalRefused = nullptr;
  // Size of the data file.
  int64_t m_dataEnd = 0;
  // The journal's descriptor once a change used it; pending when a change
  // reached the journal but not the whole index.
  int m_journal = -1;
  bool m_journalPending = false;
  // The list lost an entry while a change stood in its journal: its count
  // comes off once that change is in the index.
  bool m_countStays = false;
  // The journal holds, on the disk, a change whose writes to the index may
  // not be there yet (its runs): it stays whole until the index is flushed.
  bool m_journalGuards = false;
  std::vector<Run> m_guarded;
  // Where the last change's journal ends in the journal file, and its CRC:
  // the next one while it guards follows it there.
  int64_t m_journalEnd = 0;
  uint32_t m_journalCrc = 0;
  // The value of the last chain of journals this open wrote (m_chained: it
  // wrote one): the next chain's follows it (NewChain).
  uint32_t m_journalChain = 0;
  bool m_chained = false;
  // Records of entries added since the index's last flush, in order: a
  // change's journal holds them too. Past what a journal holds again
  // (m_addedMany), none is kept, and the next change flushes the index first.
  std::vector<Run> m_added;
  bool m_addedMany = false;
  void NoteAdded(uint32_t slot, const Record& record);
  // Where the data file's bytes not yet flushed begin (none: INT64_MAX).
  int64_t m_dataUnsynced = INT64_MAX;
  // Flushes the data file.
  bool SyncData();
  // This open made the journal, and its folder was not flushed since; the
  // journal held a mark on the disk (a list written anew), whose removal at
  // the close is flushed with the folder; the folder's flush at the close
  // failed.
  bool m_journalMade = false;
  bool m_journalChanged = false;
  bool m_closeUnflushed = false;
  // A journal's removal may not be on the disk yet: one an earlier writer
  // removed at its close (no open can tell), or one this open removed since
  // the folder was last flushed. A power cut could bring it back whole, to
  // be applied over the index where it stands at the size it was written
  // for: a change that keeps the index's size or cuts it without a journal
  // of its own (an entry over a removed one's place, the last one's
  // removal) then has the folder flushed before the close answers
  // (KeepsSize; m_folderDue), or before an entry added flushed answers.
  // Growing the index takes it past that size.
  bool m_removalUnflushed = true;
  // An entry went over a removed one's place since the index's last flush.
  bool m_overRemoved = false;
  bool m_folderDue = false;
  void KeepsSize();
  // Flushes the list's folder: every name made or removed so far is then on
  // the disk. False when the flush fails.
  bool FlushFolder();
  // Flushes the folder of a journal this open made (JournalNamed), so that
  // its name is on the disk before the index's writes it guards.
  bool JournalNamed();
  // The mark the journal holds (none, held or counted; see Mark).
  int m_mark = 0;
  // The mark the next writer's open found: the index is made whole by it
  // before it goes.
  int m_markFound = 0;
  // The open found a journal of the list's beside it, whatever it held: a
  // writer stopped in the list's midst (see Recover).
  bool m_journalFound = false;
  // Bytes of the whole data file while a sort runs, so comparisons need no I/O.
  std::vector<char> m_sortData;
  bool m_sortDataLoaded = false;
  int CompareSlots(const Record& a, const Record& b);
};
