// A list's compaction (StringFile::Compact): its entries written anew beside
// it, committed by one rename, then put in place of the list's files.
#include "agent/records/StringFile.h"

#include <QFile>

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListOpen.h"
#include "platform/FileSystem.h"
#include "platform/WholeFile.h"

using namespace listfile;

void StringFile::Compact() {
  if (IsMemory() || m_data < 0 || m_index < 0 || !m_lock) return;
  if (!EndHeldTrailer()) return;
  const Beside dataCopy = BesideList(m_lock.get(), m_dataPath, kDataCopy);
  const Beside indexCopy = BesideList(m_lock.get(), m_dataPath, kIndexCopy);
  const Beside committed = BesideList(m_lock.get(), m_dataPath, kCommitted);
  struct stat dataFile {
  }, indexFile{};
  if (::fstat(m_data, &dataFile) != 0 || ::fstat(m_index, &indexFile) != 0) return;
  int dataFd = -1, indexFd = -1;
  auto fail = [&](const QString& why) {
    KWLogError("Erreur lors du compactage ! (" + why + ")");
    // Only what this compaction made goes.
    RemoveMade(dataCopy, dataFd);
    RemoveMade(indexCopy, indexFd);
    for (const int fd : {dataFd, indexFd})
      if (fd >= 0) plat::Files().Close(fd);
  };
  QByteArray data;
  std::vector<unsigned char> index;
  index.reserve(size_t(m_count) * 6 + 4);
  for (uint32_t i = 0; i < m_count; ++i) {
    Record r;
    if (!ReadRecord(i, r)) return fail("lecture " + ErrnoText());
    QByteArray bytes = _Get(r).toUtf8();
    Record n;
    n.offset = static_cast<int32_t>(data.size());
    n.length = static_cast<uint16_t>(bytes.size());
    data += bytes;
    unsigned char buf[6];
    EncodeRecord(n, buf);
    index.insert(index.end(), buf, buf + 6);
  }
  unsigned char trailer[4];
  EncodeCount(m_count, trailer);
  index.insert(index.end(), trailer, trailer + 4);
  // Copies an earlier compaction of the list left go first; anything else
  // under their names keeps the copies from being made.
  const uid_t owner = dataFile.st_uid;
  for (const Beside* at : {&committed, &dataCopy, &indexCopy})
    if (!RemoveListsOwn(*at, owner)) return fail("copie " + at->path + " " + ErrnoText());
  // The copies are whole on the disk before anything is renamed. Each is
  // written from its start: one that would pass the limit on file sizes is
  // refused (EFBIG) before any byte of it is written, and fails as on a full disk.
  dataFd = MakeBeside(dataCopy, O_WRONLY, dataFile, dataFile.st_mode & 0777);
  if (dataFd < 0) return fail("copie " + dataCopy.path + " " + ErrnoText());
  indexFd = MakeBeside(indexCopy, O_WRONLY, indexFile, indexFile.st_mode & 0777);
  if (indexFd < 0) return fail("copie " + indexCopy.path + " " + ErrnoText());
  if (!plat::FitsFileSizeLimit(static_cast<unsigned long long>(data.size())) ||
      !plat::WriteAll(dataFd, data.constData(), static_cast<size_t>(data.size())) ||
      plat::Files().Fsync(dataFd) != 0 || !plat::FitsFileSizeLimit(index.size()) ||
      !plat::WriteAll(indexFd, index.data(), index.size()) || plat::Files().Fsync(indexFd) != 0)
    return fail("copie " + ErrnoText());
  // The commit never replaces what stands under its name.
  if (plat::Files().RenameAt(indexCopy.folder, indexCopy.name, committed.folder, committed.name,
                             RENAME_NOREPLACE) != 0)
    return fail("validation " + ErrnoText());
  for (const int fd : {dataFd, indexFd}) plat::Files().Close(fd);
  plat::Files().SyncFolderAt(committed.folder);
  // Committed, the new index is read without the journal, which was written
  // for the old one: it goes before the new index takes the index's name,
  // which a journal standing beside would be read over.
  m_journalGuards = false;
  m_guarded.clear();
  m_added.clear();
  m_addedMany = false;
  if (m_journal >= 0) DropJournal();
  // Committed: from here on the new list wins, now or at the next open. The
  // new files are put in place while the old ones are still held, and the
  // list's lock stays held until the new ones are open again; what could not
  // be put in place is, by the reopen or else by the next opener.
  if (!FinishCompaction()) KWLogError("Erreur lors du compactage ! (" + ErrnoText() + ")");
  plat::Files().Close(m_data);
  plat::Files().Close(m_index);
  m_data = m_index = -1;
  // Only a data file surely gone is lost; one whose look fails is reopened
  // (never written anew).
  struct stat standing {};
  if (LookAtPath(QFile::encodeName(m_dataPath).toStdString(), standing) == 0 || errno != ENOENT) {
    _open(true, false);
  } else {
    KWLogError("Erreur lors du compactage ! stringfile perdu");
    _open(true, true);
    m_count = 0;
  }
}
