#pragma once
// The store for long lists of data-info records: a data file of the records'
// texts, an index ".idx" of 6-byte entries (offset, length; little-endian) in
// the file's order, and a count file ".count" (an encrypted value list) with
// the number of records and two totals. A sorted file keeps the records in id
// order without case, so they are found by bisection and inserted in order.
// Processes of the installation share the files: each operation opens them,
// locked (readers share, a writer is alone), and closes them again.
//
// A killed process leaves a file that opens with every record it held before
// or after the operation, at worst one record twice: entries are moved so that
// every record is always in the index once, removals then cut the index, and
// the count file is replaced whole. A count that disagrees with the index is
// rebuilt from the index and the records.
#include <QList>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/protocol/ValueList.h"

class I_KWDataInfo;
namespace plat {
class FileLock;
}

class C_KWDataInfoFile {
 public:
  // A temporary file ("di" + a number in the temporary folder); in memory
  // mode when `memory` is set or the application centre asks for it.
  explicit C_KWDataInfoFile(bool memory);
  // A persistent file on that path: created when missing, reopened otherwise.
  explicit C_KWDataInfoFile(const QString& path);
  virtual ~C_KWDataInfoFile();
  C_KWDataInfoFile(const C_KWDataInfoFile&) = delete;
  C_KWDataInfoFile& operator=(const C_KWDataInfoFile&) = delete;

  // Records handed in stay the caller's; records handed out are the caller's.
  bool Add(const I_KWDataInfo* record);
  // As Add, but the record itself is kept (in memory mode) instead of a copy;
  // a record that is not kept goes with the call.
  bool Adopt(std::unique_ptr<I_KWDataInfo> record);
  bool InsertFirst(const I_KWDataInfo* record);
  I_KWDataInfo* GetAt(uint32_t position);
  QList<I_KWDataInfo*> GetAll(bool throttle);
  // Hands over and removes the first n records.
  QList<I_KWDataInfo*> GetAll(uint32_t n, bool throttle);
  I_KWDataInfo* TakeFirst();
  int32_t IndexOf(const I_KWDataInfo* record);
  I_KWDataInfo* Find(const I_KWDataInfo* record);
  int32_t IndexOfParent(const I_KWDataInfo* record);
  bool Delete(const I_KWDataInfo* record);
  void Clear();
  // Rewrites the data file without the bytes of removed records.
  void Compact();

  uint32_t GetCount() const;
  uint32_t GetFileCount() const { return m_fileCount; }
  int64_t GetTotalSize() const { return m_sizeTotal; }
  QString GetFileName() const { return m_path; }
  void SetSorted(bool sorted) { m_sorted = sorted; }
  bool IsTemporary() const { return m_temporary; }
  // A temporary file's files go with the object.
  void SetTemporary(bool on) { m_temporary = on; }
  bool LoadCount();

  static bool CopyFiles(const QString& from, const QString& to);
  static bool RemoveFiles(const QString& path);

  // One index entry.
  struct Entry {
    uint32_t offset = 0;
    uint16_t length = 0;
  };
  // The open data and index files of one operation, with the locks that share them.
  struct Streams {
    Streams();
    ~Streams();
    int data = -1;
    int index = -1;
    std::unique_ptr<plat::FileLock> dataLock;
    std::unique_ptr<plat::FileLock> indexLock;
  };

 private:
  bool IsMemory() const;
  bool _open(bool write, bool create, Streams& s);
  void _close(Streams& s);
  QString _Get(const Entry& entry, Streams& s);
  QString Get(uint32_t position, Streams& s);
  I_KWDataInfo* RecordAt(uint32_t position, Streams& s);
  // Appends a text to the data file; false (with an error line) when it does
  // not fit the index entry or cannot be written.
  bool AppendText(const QString& text, Streams& s, Entry& entry);
  bool Insert(uint32_t position, const I_KWDataInfo* record, Streams& s);
  // Where a sorted add puts the record: -1 (or -2, a duplicate folder) refused.
  int64_t SortedPosition(const I_KWDataInfo* record, Streams& s);
  void Exchange(uint32_t a, uint32_t b, Streams& s);
  int32_t IndexOfID(const QString& id, int64_t low, int64_t high, Streams& s);
  I_KWDataInfo* FindByID(const QString& id, int64_t low, int64_t high, Streams& s);
  int64_t InsertPosition(const QString& id, int64_t low, int64_t high, bool refuseDuplicates,
                         Streams& s);
  // Removes `n` positions from `first` on (file or memory mode).
  bool RemovePositions(uint32_t first, uint32_t n, Streams& s);
  void SaveCount();

  bool ReadEntries(Streams& s, uint32_t first, uint32_t n, std::vector<Entry>& out);
  // Writes entries to slots `first`.. so that a kill leaves every entry in some
  // slot: upwards moves are written from the end back, downwards from the start.
  bool WriteEntries(Streams& s, uint32_t first, const std::vector<Entry>& entries, bool upwards);
  // Makes the counters agree with the index, rebuilding them when they do not.
  void Reconcile(Streams& s, bool write);
  void Rebuild(Streams& s, bool write);
  // Finishes a compaction that a killed process committed but did not rename.
  bool FinishCompaction();
  void CreateEmpty();
  void AddContribution(const I_KWDataInfo* record, int sign);

  bool m_temporary = false;
  QReadWriteLock m_lock;
  // Guards the counters while a reader makes them agree with the index.
  QMutex m_countMutex;
  ValueList m_countList;
  uint32_t m_count = 0;
  uint32_t m_fileCount = 0;
  int64_t m_sizeTotal = 0;
  QString m_path;
  QString m_indexPath;
  std::vector<I_KWDataInfo*> m_records;
  QList<int32_t> m_index;
  bool m_sorted = true;
  bool m_memory = false;
  // The counters came from the count file or were saved to it.
  bool m_countKnown = false;
};
