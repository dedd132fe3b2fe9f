// Reading a list without writing it (StringFile::ReadEntries,
// StringFile::OpenToRead): the index as its marks and journal leave it, and
// the entries it holds.

#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListEntries.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListPlace.h"
#include "agent/records/listfile/ListReadFiles.h"
#include "agent/records/listfile/ListSpool.h"
#include "agent/records/listfile/ListWatch.h"
#include "platform/FileSystem.h"
#include "platform/Result.h"
#include "platform/Utf.h"
#include "platform/WriterLock.h"

using namespace listfile;

namespace {

// A count as people read it: 2859 as "2,859".
QString GroupedNumber(uint32_t n) {
  QString digits = QString::number(n);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

}  // namespace

int StringFile::OpenToRead(const QString& path) {
  // The index of a name reached through a link stands beside the file it
  // leads to.
  const QString data = path.endsWith(QLatin1String(".idx")) ? path.chopped(4) : QString();
  ListPlace place;
  int fd = -1;
  if (!data.isEmpty() && ReachedFd(data) >= 0) {
    const int error = FindPlace(data, false, place);
    fd = error != 0 ? (errno = error, -1)
                    : plat::Files().OpenAt(place.folder.Get(), place.leaf + ".idx",
                                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0);
  } else {
    fd = plat::Files().Open(NameToOpen(path),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (ReachedFd(path) >= 0 ? 0 : O_NOFOLLOW), 0);
  }
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    plat::Files().Close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

namespace {

// How one read of a list went: it read the list (whole or not) or failed,
// or the list changed while a reader without its lock read it (it is read
// again, after `wait`).
enum class Outcome { kRead, kFailed, kChanged };

// Reads the list named `name` (its exact bytes), which the lines name
// `path`, once; see StringFile::ReadEntries.
Outcome ReadOnce(const std::string& name, const QString& path, const std::function<void(const QString&)>& entry,
                 QString* why, bool* unfinished, std::chrono::nanoseconds& wait) {
  auto refuse = [why](const QString& text) {
    if (why) *why = text;
    return Outcome::kFailed;
  };
  if (path.isEmpty()) return refuse(QStringLiteral("no list named"));
  // A name that is a link is the list it leads to (followed by the caller's
  // rule): its files are read beside that file, in its folder as found once.
  ListPlace place;
  if (const int error = FindPlace(path, true, place, &name); error != 0) {
    // A link the rule may not follow is said as the verbs say it, with what
    // reads the list all the same.
    if (place.refusal != plat::Refusal::kNone)
      return refuse(path + " " + QString::fromStdString(plat::WalkRefusedLine(place.refusal)));
    return refuse(path + ": " + ErrorText(error));
  }
  // The files are opened by their exact bytes; `base` names them in lines.
  const std::string baseName = plat::AtPath(place.folder.Get()) + place.leaf;
  const QString base = QFile::decodeName(QByteArray::fromStdString(baseName));
  const QString shown = place.throughLink ? PathOf(place) : path;
  // A reader without the list's lock reads it whole before it gives any
  // entry, and looks at its files before and after: where they changed,
  // what it read may be parts of two lists, and it reads the list again.
  // What it read meanwhile it keeps in a file (ListSpool), never as text:
  // it gives the entries from there once the list is known to be whole.
  ListWatch before;
  bool watched = false;
  // The data file read through, once watched: a writer's mark is asked on it.
  int watchedData = -1;
  // The files beside the list are its owner's (the data file's), as its
  // writers take them.
  uid_t owner = 0;
  auto changed = [&]() {
    ListWatch after;
    return watched &&
           (!after.Look(place.folder.Get(), place.leaf, place.file.Get(), owner) || !after.Same(before));
  };
  // What a failure says names the files as their reader knows them. One
  // while a writer held the list (its journal, which only those who may
  // write the list may read, stands beside it then), or while the list
  // changed, is that writer's doing: the list is read again. The hold (the
  // writer's mark on the data file) is looked at first: a writer that let
  // go after that look changed the files before, which the look at them
  // then sees.
  auto fail = [&](QString text) {
    if ((watched && WritingMarked(watchedData)) || changed()) return Outcome::kChanged;
    if (why) *why = text.replace(base, shown);
    return Outcome::kFailed;
  };
  const QString indexPath = base + ".idx";
  // The index is opened under the list's lock, as a writer opens it.
  ReadOnlyFile data, index;
  plat::WriterLock lock;
  // A data file with a second name is read by none of its names: each
  // would read its own index over the same data. Judged before its lock is
  // taken by this name, and again on the file read once it is held.
  auto oneName = [&data, &path](QString& failed) {
    bool second = false;
    if (!data.SecondName(second)) failed = path + ": " + ErrorText(errno);
    else if (second) failed = path + " " + QString::fromLatin1(StringFile::kSecondNameWords);
    return failed.isEmpty();
  };
  QString failed = data.OpenReached(base, place.file.Get());
  bool mayChange = false;
  if (failed.isEmpty() && oneName(failed)) failed = HoldToRead(lock, place, baseName, base, data, mayChange);
  if (failed.isEmpty()) oneName(failed);
  if (!failed.isEmpty()) return fail(failed);
  if (!OwnerOf(data.Descriptor(), owner)) return fail(path + ": " + ErrorText(errno));
  if (mayChange) {
    // Looked at before any of the list's bytes is read, once every change
    // so far is one a later change is told from.
    if (!before.Look(place.folder.Get(), place.leaf, place.file.Get(), owner))
      return fail(path + ": " + ErrorText(errno));
    // A compaction put a new data file under the name since the one open
    // was reached.
    if (!before.DataNamed()) return Outcome::kChanged;
    if (!before.Settled(wait)) return Outcome::kChanged;
    watched = true;
    watchedData = data.Descriptor();
  }
  failed = index.Open(baseName + ".idx", indexPath);
  const char* notLists = nullptr;
  if (failed.isEmpty() && !index.NotLists(owner, notLists)) return fail(indexPath + ": " + ErrorText(errno));
  if (!failed.isEmpty() || notLists) {
    // An empty index root's own way of making it left is taken for none by
    // every reader (one that may not open it too): the list reads as it
    // does with no index, until root's writer clears it.
    struct stat st {};
    const bool looked = index.Descriptor() >= 0
                            ? plat::Files().Stat(index.Descriptor(), &st) == 0
                            : LookAtPath(baseName + ".idx", st) == 0;
    if (looked && LeftEmptyByRoot(st, owner)) return fail(indexPath + ": " + ErrorText(ENOENT));
    if (!looked && index.Descriptor() >= 0) return fail(indexPath + ": " + ErrorText(errno));
    return fail(failed.isEmpty() ? indexPath + " " + QString::fromLatin1(notLists) : failed);
  }

  // A compaction that reached its commit is the list, even when a kill kept
  // its files from their places; one that did not is not, nor are its copies,
  // nor anything under their names that is none of the list's.
  const QString committed = indexPath + ".compacted";
  const QString dataCopy = base + ".compact";
  ReadOnlyFile newIndex, newData;
  const ReadOnlyFile* indexFile = &index;
  const ReadOnlyFile* dataFile = &data;
  if (!(failed = OpenListsOwn(newIndex, baseName + ".idx.compacted", committed, owner)).isEmpty())
    return fail(failed);
  if (newIndex.Descriptor() >= 0) {
    indexFile = &newIndex;
    if (!(failed = OpenListsOwn(newData, baseName + ".compact", dataCopy, owner)).isEmpty()) return fail(failed);
    if (newData.Descriptor() >= 0) dataFile = &newData;
  }
  // No index larger than any list's is read: its owner sets its size, and
  // a sparse one costs them nothing to make.
  std::vector<unsigned char> raw;
  int64_t indexSize = 0;
  if (!indexFile->ReadAll(raw, kMostIndexBytes, indexSize))
    return fail(errno == EFBIG ? TooLarge(indexFile == &index ? indexPath : committed, "index", indexSize)
                               : indexPath + ": " + ErrorText(errno));
  // A whole journal's change counts as made (a committed compaction
  // replaced the index it was written for, and its next writer takes the
  // journal away before it looks at the index), when the journal is the
  // list's own: one of a user who could not write the index itself is
  // passed over. The list's own that this reader may not read is its
  // writer's, who was stopped in the list's midst or holds it still: the
  // index has no count of its own then, as its writer's mark would say.
  const QString journalPath = indexPath + ".jnl";
  JournalRead journal;
  if (indexFile == &index &&
      !ReadListsJournal(baseName + ".idx.jnl", journalPath, index.Descriptor(), journal, failed))
    return fail(failed);
  const int mark = journal.refused ? kHeld : MarkOf(journal.bytes);
  if (mark != kNoMark) {
    ApplyMark(mark, raw);
  } else if (!journal.bytes.empty()) {
    JournalChange change;
    if (ReadJournal(journal.bytes, static_cast<int64_t>(raw.size()), change)) {
      // A journal that holds again the records an index lost names slots past its end.
      raw.resize(size_t(change.records) * 6 + 4);
      for (const JournalChange::Run& run : change.runs)
        std::memcpy(&raw[size_t(run.first) * 6], run.records, run.size);
      std::memcpy(&raw[size_t(change.records) * 6], change.count, 4);
    }
  }
  // A data file whose size cannot be read fails the read: taken for empty,
  // it would have no entry inside it.
  errno = 0;
  const int64_t dataSize = SizeOf(dataFile->Descriptor());
  if (dataSize < 0)
    return fail((dataFile == &data ? path : dataCopy) + ": " + ErrorText(errno ? errno : EIO));
  // The list's bytes a reader without the lock read go to its spool, at
  // their offsets in the data file; none is given yet.
  ListSpool spool;
  const std::function<bool(const char*, size_t, int64_t)> keep =
      watched ? std::function<bool(const char*, size_t, int64_t)>(
                    [&spool](const char* bytes, size_t size, int64_t at) { return spool.Keep(bytes, size, at); })
              : nullptr;
  // Where the spool cannot be made or written, the line says why, and what
  // to do.
  auto unheld = [&]() { return path + ": " + spool.Failure(errno); };
  if (watched && !spool.Make()) return fail(unheld());
  EntriesRead read;
  if (!ReadEntryBytes(dataFile->Descriptor(), raw, dataSize, journal.found, mark, indexPath,
                      watched ? nullptr : entry, keep, read))
    return fail(read.keptFailed
                    ? unheld()
                    : path + ": entry " + QString::number(read.entries) + ": " + ErrorText(errno));
  if (watched) {
    // A list with no count of its own while a writer holds it is in that
    // writer's hands (one writing it anew, held back a while): it is not yet
    // as a writer left it. The hold is looked at before the files, as above.
    if ((!read.whole && WritingMarked(watchedData)) || changed()) return Outcome::kChanged;
    // The same reading over the bytes kept: the same entries, in order.
    EntriesRead given;
    if (!ReadEntryBytes(spool.Descriptor(), raw, dataSize, journal.found, mark, indexPath, entry, nullptr, given)) {
      if (why) *why = path + ": the bytes held while it was read could not be read again (" + ErrorText(errno) + ")";
      return Outcome::kFailed;
    }
  }
  // Every closed list ends its index with the count; one without it (or with
  // one that does not fit) was left by a writer that never closed it, so what
  // was read may be short of what the writer meant to write. One left with
  // the most entries a list holds is most likely one an add past them left:
  // written again with the same entries, it would be left so again.
  if (!read.whole) {
    if (unfinished) *unfinished = true;
    const QString records = GroupedNumber(read.entries) + " whole records were read";
    QString text = path + " was never finished ";
    if (read.entries == StringFile::kMaxCount)
      text += "(" + MostEntriesWords() + ", and its writer stopped there): its " + records;
    else
      text += "(its writer stopped before the end, or could not write an entry): its " + records +
              "; writing the list again makes it whole";
    if (why) *why = text.replace(base, shown);
    return Outcome::kFailed;
  }
  return Outcome::kRead;
}

// Reads the list named `name` (its exact bytes), which the lines name
// `path`; see StringFile::ReadEntries. A reader without the list's lock
// that finds it changed while it read reads it again, a few times, each
// after a pause that doubles.
bool ReadList(const std::string& name, const QString& path, const std::function<void(const QString&)>& entry,
              QString* why, bool* unfinished) {
  constexpr int kReads = 5;
  std::chrono::nanoseconds pause = std::chrono::milliseconds(10);
  for (int reads = 1;; ++reads) {
    if (unfinished) *unfinished = false;
    std::chrono::nanoseconds wait{0};
    Outcome outcome = Outcome::kFailed;
    try {
      outcome = ReadOnce(name, path, entry, why, unfinished, wait);
    } catch (const std::bad_alloc&) {
      // Memory refused (a large index is held whole, and the entries'
      // texts are made one by one) fails the read as anything else that
      // keeps a list from being read: what it held is given back as the
      // read unwinds, which leaves room for the line.
      if (unfinished) *unfinished = false;
      if (why) *why = path + ": not enough memory to read the list (" + ErrorText(ENOMEM) + ")";
      return false;
    }
    if (outcome != Outcome::kChanged) return outcome == Outcome::kRead;
    if (reads == kReads) break;
    std::this_thread::sleep_for(std::max(pause, wait));
    pause *= 2;
  }
  if (why) *why = path + " was being written while it was read: wait until its writer is done, then read it again";
  return false;
}

}  // namespace

bool StringFile::ReadEntries(const QString& path, const std::function<void(const QString&)>& entry,
                             QString* why, bool* unfinished) {
  return ReadList(QFile::encodeName(path).toStdString(), path, entry, why, unfinished);
}

bool StringFile::ReadEntriesNamed(const QByteArray& name, const std::function<void(const QString&)>& entry,
                                  QString* why, bool* unfinished) {
  const std::string bytes = name.toStdString();
  const QString path = plat::InvalidUtf8At(bytes) == std::string::npos ? QFile::decodeName(name)
                                                                       : QString::fromStdString(plat::Printable(bytes));
  return ReadList(bytes, path, entry, why, unfinished);
}
