/*
 * Finds the collector and its output folder, measures the work folder that shows its progress, and
 * ends its processes. The methods keep no state between calls: buildCollectorCommand combines
 * baseFolder and desktopFolder, the path from findWorkFolder suits folderSize, and that sum suits
 * progressTarget. Both directory scans check the cancel event at each entry and drop their partial
 * result once it is set. terminateProcessTree works through the list that processTree builds from
 * one snapshot.
 */
#include "diagnostics/diagui/DiagCollector.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "diagnostics/diagui/ManualEvent.h"
#include "platform/Folders.h"
#include "platform/MakeFolder.h"
#include "platform/ProcStats.h"
#include "platform/Registry.h"

namespace diagui {
namespace {

// A missing key, a missing value and a value that is not a string all give an empty result, so
// callers need one test before falling back.
std::string readText(plat::RegRoot root, const char* key, const char* value) {
  plat::RegKey k;
  if (plat::RegKey::Open(root, key, plat::kKeyQueryValue, k) != plat::kSuccess) return {};
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (k.QueryValue(value, &type, &data) != plat::kSuccess) return {};
  if (type != plat::kRegSz && type != plat::kRegExpandSz) return {};
  std::string s(data.begin(), data.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool cancelled(const ManualEvent* cancel) { return cancel && cancel->isSet(); }

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sums below an open folder; false when cancelled.
bool sumFolder(int dirFd, const ManualEvent* cancel, uint64_t& total) {
  // On success the stream owns dirFd and closedir closes it; only after a failure must it be
  // closed by hand.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    // An unreadable folder adds nothing but is not a cancel, so the scan goes on with its
    // siblings.
    return true;
  }
  bool ok = true;
  while (dirent* e = ::readdir(dir)) {
    if (cancelled(cancel)) {
      ok = false;
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    unsigned char type = e->d_type;
    struct stat st {};
    // A regular file needs the stat for its size, an entry of unknown type for its type. A link
    // matches neither branch below, so it is not counted.
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      total += static_cast<uint64_t>(st.st_size);
    } else if (type == DT_DIR) {
      // O_NOFOLLOW keeps the scan inside the tree if the entry was replaced by a link after it was
      // read.
      int sub = ::openat(::dirfd(dir), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0 && !sumFolder(sub, cancel, total)) {
        ok = false;
        break;
      }
    }
  }
  ::closedir(dir);
  return ok;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::vector<std::string> CollectorCommand::argv() const {
  std::vector<std::string> args{collector, "/s"};
  // Without "/o=" the collector writes its archive into its current folder.
  if (!outputFolder.empty()) args.push_back("/o=" + outputFolder);
  return args;
}

std::string DiagCollector::baseFolder() {
  std::string install =
      readText(plat::RegRoot::LocalMachine, "Software\\Norvane\\Tidewell Agent", "InstallPath");
  if (!install.empty() && isDirectory(install)) {
    // buildCollectorCommand appends a relative path directly, so the slash must be there.
    if (install.back() != '/') install += '/';
    return install;
  }
  return plat::Folders::ProgramFolder() + "/../";
}

std::string DiagCollector::desktopFolder(std::string* notMade) {
  std::string desktop =
      readText(plat::RegRoot::CurrentUser,
               "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop");
  if (desktop.empty() &&
      plat::Folders::ShellFolderPath(static_cast<int>(plat::ShellFolder::DesktopDirectory), desktop) &&
      !desktop.empty() && !isDirectory(desktop)) {
    // The user's own desktop folder (freedesktop user-dirs, else ~/Desktop) is
    // made as the desktop would make it; a folder the registry names is left as
    // it is, and a missing one is reported when the collection fails.
    std::string why;
    if (!plat::MakeFolderPath(desktop, &why) && notMade) *notMade = why;
  }
  return desktop;
}

bool DiagCollector::buildCollectorCommand(CollectorCommand& out) {
  out.collector = baseFolder() + "diagnostics/nvdiag";
  if (::access(out.collector.c_str(), F_OK) != 0) return false;
  // desktopFolder writes a reason only on failure, so one left from an earlier call must be
  // cleared first.
  out.notMade.clear();
  out.outputFolder = desktopFolder(&out.notMade);
  return true;
}

std::string DiagCollector::temporaryFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string folder = (t && *t) ? t : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool DiagCollector::creationTime(const std::string& path, timespec& out) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0)
    return false;
  // The mask tells whether the file system supplied a birth time.
  const statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  out.tv_sec = t.tv_sec;
  out.tv_nsec = t.tv_nsec;
  return true;
}

std::string DiagCollector::findWorkFolder(const timespec& notBefore, const ManualEvent* cancel) {
  const std::string tmp = temporaryFolder();
  DIR* dir = ::opendir(tmp.c_str());
  if (!dir) return {};
  std::string best;
  timespec bestTime{};
  while (dirent* e = ::readdir(dir)) {
    if (cancelled(cancel)) {
      best.clear();
      break;
    }
    const char* n = e->d_name;
    // "q" followed by a number.
    if (n[0] != 'q') continue;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would reject a good name.
    errno = 0;
    std::strtol(n + 1, &end, 10);
    if (end == n + 1 || errno != 0) continue;
    const std::string path = tmp + "/" + n;
    timespec created{};
    if (!isDirectory(path) || !creationTime(path, created)) continue;
    // The comparison is strict, so a folder created exactly at notBefore still counts.
    if (earlier(created, notBefore)) continue;
    if (best.empty() || earlier(bestTime, created)) {
      best = path;
      bestTime = created;
    }
  }
  ::closedir(dir);
  return best;
}

uint64_t DiagCollector::folderSize(const std::string& folder, const ManualEvent* cancel) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t total = 0;
  // A sum cut short by a cancel is dropped, not returned as a smaller size.
  return sumFolder(fd, cancel, total) ? total : 0;
}

int DiagCollector::progressTarget(uint64_t size) {
  const double s = static_cast<double>(size);
  // Both branches give 5000 at 20 MiB, so the bar does not jump there. 10 MiB gives 2500 and 40
  // MiB gives 1 - 10/40, or 7500. Size 0 takes the linear branch and never reaches the division.
  const double position = size <= 20971520 ? s * 0.5 / 20971520 * 10000 : (1 - 10485760 / s) * 10000;
  return static_cast<int>(position + 0.5);
}

std::vector<pid_t> DiagCollector::processTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> snapshot;
  plat::ProcStats::ListParentIds(snapshot);
  std::vector<pid_t> result;
  // Each id enters the result once, so the walk ends even if the parent ids form a loop.
  std::set<pid_t> seen{root};
  std::vector<pid_t> level{root};
  // With children 11 and 12 of root 10, and 13 below 11, the levels give 10, 11, 12, 13.
  while (!level.empty()) {
    result.insert(result.end(), level.begin(), level.end());
    std::set<pid_t> parents(level.begin(), level.end());
    std::vector<pid_t> next;
    for (const auto& [pid, parent] : snapshot)
      if (parents.count(parent) && seen.insert(pid).second) next.push_back(pid);
    level = std::move(next);
  }
  return result;
}

void DiagCollector::terminateProcessTree(pid_t root) {
  // The whole list is taken before the first kill, because children of a dead parent get a new one
  // and could no longer be traced to the root.
  for (pid_t pid : processTree(root)) {
    // A descriptor of the process itself: a recycled id is never signalled.
    int fd = pidfdOpen(pid);
    if (fd < 0) continue;
    for (int i = 0; i < 10; ++i) {
      pollfd p{fd, POLLIN, 0};
      // A pidfd becomes readable when its process has ended, so this poll checks without waiting.
      // Ten rounds of 10 ms limit the wait to about 100 ms per process.
      if (::poll(&p, 1, 0) > 0) break;
      ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      ::usleep(10000);
    }
    ::close(fd);
  }
}

}  // namespace diagui
