#include "platform/UnnamedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"

namespace plat {
namespace {

// The start of a process in clock ticks after the boot (the 22nd field of its
// stat), which tells it from a later process given the same id; 0 when no
// such process lives (a zombie has ended its work and holds no file).
unsigned long long StartOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  // The command name may hold anything, spaces and parentheses too: the
  // fields are counted from its last closing parenthesis.
  const std::string text(buffer, static_cast<size_t>(n));
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  const char state = text[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = text.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return std::strtoull(text.c_str() + at, nullptr, 10);
}

// Kept per process id, not once per program: a child forked after the first
// hidden name is a process of its own, started later than its parent.
unsigned long long OwnStart() {
  thread_local pid_t pid = 0;
  thread_local unsigned long long start = 0;
  const pid_t now = ::getpid();
  if (now != pid) {
    start = StartOf(now);
    pid = now;
  }
  return start;
}

bool Digits(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads "<pid>-<start>-<count>" (or an older program's "<pid>-<count>"),
// the part of a hidden name after its prefix.
bool ParseMaker(const std::string& text, pid_t& pid, unsigned long long& start, bool& withStart) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    const size_t dash = text.find('-', from);
    fields.push_back(text.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
    if (dash == std::string::npos) break;
    from = dash + 1;
  }
  if (fields.size() != 2 && fields.size() != 3) return false;
  for (const std::string& f : fields)
    if (!Digits(f)) return false;
  const unsigned long long id = std::strtoull(fields[0].c_str(), nullptr, 10);
  if (id == 0 || id > 0x7fffffffULL) return false;
  pid = static_cast<pid_t>(id);
  withStart = fields.size() == 3;
  start = withStart ? std::strtoull(fields[1].c_str(), nullptr, 10) : 0;
  return true;
}

bool MakerLives(pid_t pid, unsigned long long start, bool withStart) {
  const unsigned long long now = StartOf(pid);
  if (now == 0) return false;
  // A name without a start time (an older program's) cannot tell a reused id:
  // it is kept while a process of that id lives.
  return !withStart || now == start;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The count that ends the hidden names of this process.
std::atomic<unsigned long long> g_count{0};

// How often a hidden name that another user made first is passed over for
// another before the writer gives up (EEXIST): each is a guess at a count
// that moved on by a random amount.
constexpr int kNameTries = 64;

// Removes one hidden name whose maker is gone, when it is a regular file of
// ours that no live process holds locked.
void RemoveIfUnheld(int folder, const std::string& name) {
  struct stat seen {};
  if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) return;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A file whose mode keeps even its owner from reading it (a copy of such
    // a file) cannot be tried for the lock: the maker's id decides alone.
    if (errno == EACCES) ::unlinkat(folder, name.c_str(), 0);
    return;
  }
  struct stat opened {};
  struct stat now {};
  // The lock is held until the name is gone: a maker cannot take the file back in between.
  if (::fstat(fd, &opened) == 0 && SameFile(opened, seen) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, seen))
    ::unlinkat(folder, name.c_str(), 0);
  ::close(fd);
}

}  // namespace

UnnamedFile::UnnamedFile(int folder, mode_t mode, const std::string& hiddenPrefix, bool removeStale)
    : m_folder(folder), m_at(AtPath(folder)), m_prefix(hiddenPrefix) {
  if (removeStale) RemoveStale(folder, hiddenPrefix);
  m_fd = Files().Open(m_at, O_TMPFILE | O_WRONLY, mode);
  // Held while this process lives: a writer of the folder that finds the file
  // under a hidden name leaves it alone (a lock held by a descriptor inherited
  // by a child keeps it too). An unnamed file takes it before any name.
  if (m_fd >= 0) {
    ::flock(m_fd, LOCK_EX | LOCK_NB);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    OpenHidden(mode);
  }
}

// Without unnamed files the file is born with its hidden name, and no lock
// can be held on it before: a cleaner that takes the maker for gone (one to
// whom its id means nothing) may remove the name in that moment. So the name
// counts as ours only once we hold the lock and the name still leads to our
// file; a name lost in between is let go and another one made, before
// anything is written.
void UnnamedFile::OpenHidden(mode_t mode) {
  FileSystem& files = Files();
  int lost = 0;
  for (int attempt = 0; attempt < kNameTries && lost < 4; ++attempt) {
    const std::string name = MakerName(m_prefix);
    const int fd = files.Open(m_at + name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    // A name made first by another (a file or a link of someone who may
    // write in the folder) is passed over, never followed.
    if (fd < 0 && errno == EEXIST) {
      PassOverTakenNames();
      continue;
    }
    if (fd < 0) return;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    struct stat opened {};
    struct stat named {};
    const bool stillNamed = ::fstat(fd, &opened) == 0 &&
                            ::fstatat(m_folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                            SameFile(opened, named);
    if (locked && stillNamed) {
      m_fd = fd;
      m_hidden = name;
      return;
    }
    // A cleaner took the name away, or holds the file to remove it.
    if (stillNamed) ::unlinkat(m_folder, name.c_str(), 0);
    files.Close(fd);
    ++lost;
  }
  errno = lost < 4 ? EEXIST : EBUSY;
}

UnnamedFile::~UnnamedFile() {
  if (!m_hidden.empty()) ::unlinkat(m_folder, m_hidden.c_str(), 0);
  if (m_fd >= 0) Files().Close(m_fd);
}

std::string UnnamedFile::MakerName(const std::string& hiddenPrefix) {
  return hiddenPrefix + std::to_string(::getpid()) + '-' + std::to_string(OwnStart()) + '-' +
         std::to_string(g_count.fetch_add(1) + 1);
}

void UnnamedFile::PassOverTakenNames() {
  unsigned int step = 0;
  if (::getrandom(&step, sizeof step, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof step))
    step = static_cast<unsigned int>(::clock()) * 2654435761u;
  g_count.fetch_add(1 + (step & 0xffffff));
}

std::string AfterName::Text() const {
  if (error == 0) return std::string();
  return std::string(step) + ": " + std::strerror(error);
}

bool UnnamedFile::MakerGone(const std::string& name, const std::string& hiddenPrefix) {
  if (hiddenPrefix.empty() || name.size() <= hiddenPrefix.size() || name.compare(0, hiddenPrefix.size(), hiddenPrefix) != 0)
    return false;
  const std::string maker = name.substr(hiddenPrefix.size(), name.find('.', hiddenPrefix.size()) - hiddenPrefix.size());
  pid_t pid = 0;
  unsigned long long start = 0;
  bool withStart = false;
  return ParseMaker(maker, pid, start, withStart) && !MakerLives(pid, start, withStart);
}

void UnnamedFile::RemoveStale(int folder, const std::string& hiddenPrefix) {
  if (hiddenPrefix.empty()) return;
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= hiddenPrefix.size() || name.compare(0, hiddenPrefix.size(), hiddenPrefix) != 0) continue;
    pid_t pid = 0;
    unsigned long long start = 0;
    bool withStart = false;
    if (!ParseMaker(name.substr(hiddenPrefix.size()), pid, start, withStart)) continue;
    if (!MakerLives(pid, start, withStart)) stale.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) RemoveIfUnheld(folder, name);
}

bool UnnamedFile::Place(const std::string& name, bool replace, bool syncFolder, AfterName* afterName) {
  AfterName after;
  if (afterName) *afterName = after;
  if (m_fd < 0) return false;
  FileSystem& files = Files();
  // Opened before the name is given: a folder that cannot be read (a drop
  // folder) is known before the file stands under its name, and the file is
  // named all the same, unflushed.
  int folderToFlush = -1;
  if (syncFolder) {
    folderToFlush = files.OpenAt(m_folder, ".", O_RDONLY | O_DIRECTORY, 0);
    if (folderToFlush < 0) after = {errno ? errno : EIO, "its folder cannot be read, so it was not flushed"};
  }
  bool ok;
  if (m_hidden.empty()) {
    // Linking fails when the name is taken: it never replaces.
    ok = files.LinkAt(m_fd, m_folder, name) == 0;
    if (!ok && errno == EEXIST && replace) {
      // A taken name is replaced through a hidden name, renamed at once with
      // no other step in between. A hidden name made first by another is
      // passed over for another one.
      for (int attempt = 0; attempt < kNameTries; ++attempt) {
        m_hidden = MakerName(m_prefix);
        ok = files.LinkAt(m_fd, m_folder, m_hidden) == 0;
        if (ok || errno != EEXIST) break;
        PassOverTakenNames();
      }
      if (!ok) m_hidden.clear();
      else ok = files.RenameAt(m_folder, m_hidden, m_folder, name, 0) == 0;
    }
  } else {
    ok = files.RenameAt(m_folder, m_hidden, m_folder, name, replace ? 0 : RENAME_NOREPLACE) == 0;
  }
  const int error = errno;
  if (ok) m_hidden.clear();
  // A hidden name left by a failure goes before the lock does.
  if (!m_hidden.empty()) {
    ::unlinkat(m_folder, m_hidden.c_str(), 0);
    m_hidden.clear();
  }
  const int fd = m_fd;
  m_fd = -1;
  // Once named, the file is whole under its name: what fails now is said,
  // and changes no answer.
  if (files.Close(fd) != 0 && ok && !after) after = {errno ? errno : EIO, "the file's close failed"};
  // The new name reaches the disk only with the folder.
  if (folderToFlush >= 0) {
    if (ok && files.SyncFolderAt(folderToFlush) != 0 && !after)
      after = {errno ? errno : EIO, "its folder could not be flushed"};
    files.Close(folderToFlush);
  }
  if (!ok) {
    errno = error ? error : EIO;
    return false;
  }
  if (afterName) *afterName = after;
  return true;
}

}  // namespace plat
