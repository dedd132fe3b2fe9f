#include "agent/records/listfile/ListReadFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListFormat.h"
#include "platform/FileSystem.h"

namespace listfile {

QString ErrorText(int error) {
  return error ? QString::fromLocal8Bit(std::strerror(error))
               : QStringLiteral("the file ends early");
}

QString OpenListsOwn(ReadOnlyFile& file, const std::string& name, const QString& path, uid_t owner) {
  struct stat st {};
  if (LookAtPath(name, st) != 0)
    return errno == ENOENT ? QString() : path + ": " + ErrorText(errno);
  if (NotListsFile(st, owner)) return QString();
  const QString failed = file.Open(name, path);
  const char* notLists = nullptr;
  if (!failed.isEmpty()) return failed;
  if (!file.NotLists(owner, notLists)) return path + ": " + ErrorText(errno);
  if (notLists) file.Close();
  return QString();
}

QString HoldToRead(plat::WriterLock& lock, const ListPlace& place, const std::string& name, const QString& path,
                   ReadOnlyFile& data, bool& mayChange) {
  bool anotherUser = false;
  mayChange = true;
  // Beside the file another user's link leads to, where that user could
  // make no file, no lock file is made for them.
  if (!MayMakeBeside(place)) return QString();
  if (lock.Lock(place.folder.Get(), place.leaf, plat::WriterLock::Mode::Shared, anotherUser, data.Descriptor()) !=
      plat::kSuccess) {
    const int error = errno;
    // No writer can change the list either where a name there is no lock
    // file of the list's, or on a read-only file system. A lock file
    // missing where this reader may not make it keeps no writer out.
    mayChange = (lock.Refused() == plat::WriterLock::Refusal::kNone ||
                 lock.Refused() == plat::WriterLock::Refusal::kFolder) &&
                error != EROFS;
    if (lock.Refused() != plat::WriterLock::Refusal::kNone) return QString();
    if (lock.LookFailed()) return path + ": " + ErrorText(error);
    if (error == EWOULDBLOCK) return path + ": held open by another process";
    if (error == EACCES || error == EPERM || error == EROFS) return QString();
    return path + ".lck: " + ErrorText(error);
  }
  mayChange = false;
  // A writer's compaction may have renamed a new file over the name before
  // the lock was taken; held, the name stays.
  return data.Named(name) ? QString() : data.Open(name, path);
}

bool ReadListsJournal(const std::string& name, const QString& path, int indexFd, JournalRead& journal, QString& why) {
  journal = JournalRead();
  // A look that fails tells neither that no journal stands nor whose it is:
  // the read fails, as without the journal's change the index may read as
  // a list no writer left.
  auto lookFailed = [&](const QString& at) {
    why = at + ": " + ErrorText(errno);
    return false;
  };
  struct stat index {};
  if (plat::Files().Stat(indexFd, &index) != 0) return lookFailed(path.left(path.size() - 4));
  auto own = [&](const struct stat& st) { return ListsJournal(st, index.st_uid); };
  const int fd = plat::Files().Open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENOENT) return true;
    if (LookAtPath(name, st) != 0) return errno == ENOENT || lookFailed(path);
    if (!own(st)) return true;
    journal.found = true;
    // An empty journal (one its owner made without rights, killed before it
    // had them) says nothing, whoever may open it. One that is not empty is
    // its writer's, which a reader that may only read the list may not
    // read: the list is read as one whose writer stopped in its midst.
    if (S_ISREG(st.st_mode) && st.st_size == 0) return true;
    if (error == EACCES || error == EPERM) {
      journal.refused = true;
      return true;
    }
    why = path + ": " + ErrorText(error);
    return false;
  }
  struct stat st {};
  bool read = true;
  if (plat::Files().Stat(fd, &st) != 0) {
    read = lookFailed(path);
  } else if (own(st)) {
    journal.found = true;
    errno = 0;
    const int64_t size = SizeOf(fd);
    if (size > kMostJournalBytes) {
      why = TooLarge(path, "journal", size);
      read = false;
    } else {
      journal.bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
      read = size >= 0 && (journal.bytes.empty() || ReadAt(fd, journal.bytes.data(), journal.bytes.size(), 0));
      if (!read) why = path + ": " + ErrorText(errno);
    }
  }
  plat::Files().Close(fd);
  return read;
}

QString TooLarge(const QString& path, const char* what, int64_t size) {
  return path + " is larger than any list's " + QString::fromLatin1(what) + " (" + QString::number(size) +
         " bytes): it is not read";
}

}  // namespace listfile
