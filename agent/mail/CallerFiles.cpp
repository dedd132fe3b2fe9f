#include "agent/mail/CallerFiles.h"

#include <QFile>
#include <QFileInfo>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UnnamedFile.h"

namespace mailverbs {

namespace {

// A path that opens and creates nothing, for a file that is not there: no
// descriptor -1 ever exists, and nothing can be made below /proc/self/fd.
QByteArray Nowhere(const QByteArray& leaf) { return QByteArrayLiteral("/proc/self/fd/-1/") + leaf; }

QByteArray LeafOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// The path a descriptor stands for, as the kernel resolved it.
QByteArray ResolvedPath(int fd) {
  char buffer[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer || buffer[0] != '/') return {};
  return QByteArray(buffer, n);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr const char* kStagingPrefix = ".kwverb-";

// Empties and removes the folder `name` of `folder` when it is a staging
// folder of ours: made by us, closed to others, and still the folder that
// was looked at. Nobody else can have put anything in it.
void RemoveStaging(int folder, const char* name) {
  struct stat seen {};
  if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
      seen.st_uid != ::geteuid() || (seen.st_mode & ~S_IFMT) != 0700)
    return;
  const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0) return;
  if (::fstat(fd, &opened) != 0 || !SameFile(opened, seen)) {
    ::close(fd);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (std::string_view(e->d_name) == "." || std::string_view(e->d_name) == "..") continue;
    ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(dir);
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, seen))
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

// A verb killed while it wrote left its staging folder: it goes with the
// next verb that writes into the same folder, once its maker is gone.
void ClearDeadStaging(int folder) {
  plat::UniqueFd listing = plat::Reopen(folder, O_RDONLY | O_DIRECTORY);
  DIR* dir = listing.Valid() ? ::fdopendir(listing.Get()) : nullptr;
  if (!dir) return;
  listing.Release();
  std::vector<std::string> dead;
  while (const dirent* e = ::readdir(dir))
    if (plat::UnnamedFile::MakerGone(e->d_name, kStagingPrefix)) dead.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : dead) RemoveStaging(folder, name.c_str());
}

}  // namespace

CallerInput::CallerInput(const QByteArray& path) : m_work(Nowhere(LeafOf(path))) {
  plat::PathWalk how = plat::PathWalk::kMissing;
  // Non-blocking: a FIFO under the name must not hold the verb; it is no
  // file to read anyway.
  plat::UniqueFd file = plat::OpenOwnedFile(path.toStdString(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, how);
  m_refused = how == plat::PathWalk::kRefused;
  struct stat st {};
  if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  m_file = std::move(file);
  // Opening a descriptor's name under /proc opens the file it holds again,
  // whatever has become of the caller's name since.
  m_work = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_file.Get());
}

CallerOutput::CallerOutput(const QByteArray& path, bool makeFolders) {
  m_leaf = LeafOf(path);
  m_work = Nowhere(m_leaf);
  if (m_leaf.isEmpty() || m_leaf == "." || m_leaf == "..") return;
  // A link under the output's own name is followed by the same rule, to the
  // folder of the file it leads to; the file is then replaced there.
  QByteArray real = path;
  plat::PathWalk how = plat::PathWalk::kMissing;
  {
    const plat::UniqueFd existing = plat::OpenOwnedPath(path.toStdString(), true, how);
    m_refused = how == plat::PathWalk::kRefused;
    if (m_refused) return;
    struct stat st {};
    if (existing.Valid()) {
      if (::fstat(existing.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
      real = ResolvedPath(existing.Get());
      if (real.isEmpty()) return;
    }
  }
  std::string leaf;
  plat::UniqueFd folder = plat::OpenOwnedParent(real.toStdString(), leaf, how);
  if (how == plat::PathWalk::kMissing && makeFolders) {
    const QByteArray absolute = QFile::encodeName(QFileInfo(QFile::decodeName(real)).absolutePath());
    folder = plat::RootedFolder(std::string()).OpenFolder(absolute.toStdString(), true, how);
    leaf = LeafOf(real).toStdString();
  }
  m_refused = how == plat::PathWalk::kRefused;
  if (!folder.Valid() || how != plat::PathWalk::kFound || leaf.empty() || leaf == "." || leaf == "..") return;
  const QByteArray realLeaf = QByteArray::fromStdString(leaf);

  ClearDeadStaging(folder.Get());
  // Our folder: made by us, 0700, so that nobody else may plant anything in
  // it while the operation writes there by name.
  for (int attempt = 0; attempt < 8 && !m_staging.Valid(); ++attempt) {
    const QByteArray name = QByteArray::fromStdString(plat::UnnamedFile::MakerName(kStagingPrefix));
    if (::mkdirat(folder.Get(), name.constData(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return;
    }
    plat::UniqueFd staging(::openat(folder.Get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The folder's owner may have put a folder of its own under the name in
    // the meantime: only ours will do, and theirs is left alone.
    if (!staging.Valid() || ::fstat(staging.Get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & ~S_IFMT) != 0700)
      return;
    m_stagingName = name;
    m_staging = std::move(staging);
  }
  if (!m_staging.Valid()) return;
  m_folder = std::move(folder);
  m_leaf = realLeaf;
  m_work = QByteArray::fromStdString(plat::AtPath(m_staging.Get())) + m_leaf;
}

CallerOutput::~CallerOutput() { Discard(); }

bool CallerOutput::Place() {
  if (!m_staging.Valid()) return false;
  for (const QByteArray& name : {m_leaf, m_leaf + ".idx"}) {
    struct stat st {};
    if (::fstatat(m_staging.Get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) return false;
    // Whole on the disk before it takes the name.
    const plat::UniqueFd written(::openat(m_staging.Get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!written.Valid() || ::fsync(written.Get()) != 0 ||
        ::renameat(m_staging.Get(), name.constData(), m_folder.Get(), name.constData()) != 0)
      return false;
  }
  const plat::UniqueFd folder = plat::Reopen(m_folder.Get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.Valid()) ::fsync(folder.Get());
  return true;
}

void CallerOutput::Discard() {
  if (!m_staging.Valid()) return;
  // Only our folder goes, not one that took its name since.
  struct stat ours {}, named {};
  if (::fstat(m_staging.Get(), &ours) == 0 &&
      ::fstatat(m_folder.Get(), m_stagingName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(ours, named))
    RemoveStaging(m_folder.Get(), m_stagingName.constData());
  m_staging.Reset();
}

}  // namespace mailverbs
