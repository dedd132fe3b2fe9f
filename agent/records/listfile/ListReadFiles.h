#pragma once

// The files a reader of a list opens: each read-only, and only the list's
// own (ReadOnlyFile, OpenListsOwn), the shared hold it reads under
// (HoldToRead), and its journal's bytes (ReadListsJournal). Internal to the
// list's units.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListPlace.h"
#include "platform/FileSystem.h"
#include "platform/WriterLock.h"

namespace listfile {

// What a failed read or open says of itself: the system's text, or that the
// file ended before the bytes its index names.
QString ErrorText(int error);

// A file of a list opened for reading only. The name may stand for a FIFO or
// a device, which an open must not wait on; only a regular file is a list's.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() { Close(); }

  // Opens a file of a list (its index, journal, compaction, its data file
  // where it stands) by its name's exact bytes `name`, without following a
  // link under it, as its writers make them; `path` names it in the lines.
  // Empty, or why it failed.
  QString Open(const std::string& name, const QString& path) {
    Close();
    m_fd = plat::Files().Open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (m_fd < 0) return path + ": " + ErrorText(errno);
    struct stat held {};
    if (::fstat(m_fd, &held) != 0) return path + ": " + ErrorText(errno);
    if (!S_ISREG(held.st_mode)) return path + ": not a regular file";
    return QString();
  }
  // Opens the list's data file named `path` through `reached`, what the
  // reader's one look at its name reached (ListPlace::file), whatever
  // stands under a name since; only a regular file is opened at all.
  QString OpenReached(const QString& path, int reached) {
    Close();
    struct stat held {};
    if (plat::Files().Stat(reached, &held) != 0) return path + ": " + ErrorText(errno);
    if (!S_ISREG(held.st_mode)) return path + ": not a regular file";
    m_fd = plat::Files().Open("/proc/self/fd/" + std::to_string(reached),
                              O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (m_fd < 0) return path + ": " + ErrorText(errno);
    return QString();
  }
  int Descriptor() const { return m_fd; }
  // Whether the file open has a second name, in `second`: as the list's
  // data file, no list's (StringFile::kSecondName). False, with errno, when
  // the look fails, which tells neither.
  bool SecondName(bool& second) const {
    struct stat held {};
    second = false;
    if (plat::Files().Stat(m_fd, &held) != 0) return false;
    second = held.st_nlink > 1;
    return true;
  }
  // Why the file open is none of the list's whose files are `owner`'s
  // (NotListsFile), or null: in `why`; false, with errno, when the look
  // fails (which tells nothing of whose the file is).
  bool NotLists(uid_t owner, const char*& why) const {
    struct stat held {};
    why = nullptr;
    if (plat::Files().Stat(m_fd, &held) != 0) return false;
    why = NotListsFile(held, owner);
    return true;
  }
  void Close() {
    if (m_fd >= 0) plat::Files().Close(m_fd);
    m_fd = -1;
  }
  // Whether the name `name` (its bytes) still names the file open.
  bool Named(const std::string& name) const {
    struct stat held {}, named {};
    const int looked = ::lstat(name.c_str(), &named);
    return ::fstat(m_fd, &held) == 0 && looked == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev;
  }
  // The whole file's bytes, where it holds no more than `most`: a larger
  // file is not read (errno EFBIG), its size in `size`. False, with errno.
  bool ReadAll(std::vector<unsigned char>& bytes, int64_t most, int64_t& size) const {
    bytes.clear();
    errno = 0;
    size = SizeOf(m_fd);
    if (size < 0) return false;
    if (size > most) {
      errno = EFBIG;
      return false;
    }
    bytes.resize(static_cast<size_t>(size));
    return bytes.empty() || ReadAt(m_fd, bytes.data(), bytes.size(), 0);
  }

 private:
  int m_fd = -1;
};

// Opens for a reader the compaction's file `path` when it is the list's own
// (`owner`'s, NotListsFile): `file` stays closed where nothing of the list's
// stands under the name. Empty, or why the list's own cannot be read, or
// why what stands there is not known (a look that failed). `name` is the
// path's exact bytes.
QString OpenListsOwn(ReadOnlyFile& file, const std::string& name, const QString& path, uid_t owner);

// Holds the lock of the list `path`, whose data file is open as `data`, as
// its writers hold it (shared), so that no writer changes the list while it
// is read: empty, or why the list cannot be read. A reader that may not open
// or make the lock file (another user's list it may only read, a folder it
// may not write, a read-only file system, a name there that is no lock file
// of the list's, which keeps its writers out too) reads without it: the
// marks still say whether the list was finished. `mayChange` then says
// whether a writer may change the list while it is read (false when the
// lock is held).
QString HoldToRead(plat::WriterLock& lock, const ListPlace& place, const std::string& name, const QString& path,
                   ReadOnlyFile& data, bool& mayChange);

// What a reader found of a list's journal: its bytes, whether one of the
// list's stood beside it (whatever it held: `found`), and whether that one,
// not empty, was one this reader may not read (`refused`).
struct JournalRead {
  std::vector<unsigned char> bytes;
  bool found = false;
  bool refused = false;
};

// Reads the journal at `path` when it is the list's own by the rule its
// writers follow too (ListsJournal), never through a link. Anything else
// there is no journal. False, with why, for the list's own journal that
// cannot be read (the index may hold its change in part), but one this
// reader may not open, and for one larger than any list's journal.
bool ReadListsJournal(const std::string& name, const QString& path, int indexFd, JournalRead& journal, QString& why);

// The line for a file of a list larger than any such file of a list's
// (`what`: "index", "journal"): it is not read.
QString TooLarge(const QString& path, const char* what, int64_t size);

}  // namespace listfile
