#pragma once
// A real full disk for the tests of the suite's writers: a small tmpfs seen
// only by a child process (a mount namespace of its own, so nothing stays
// mounted however the child ends), filled to its last byte; and a limit on
// file sizes with SIGXFSZ at its default, as a shell's `ulimit -f` leaves it
// (a write past the limit then ends the writer, unless it checked first), or
// ignored, as a program may choose (the write then fails with EFBIG).
// Header-only; mounting needs root (CI runs as root), which the callers
// check with CanMountTmpfs().
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace nvtest {

inline bool CanMountTmpfs() { return ::geteuid() == 0; }

// Fills the file system of `dir` to its last byte with the file `dir`/`name`:
// true once a write met a full disk (ENOSPC).
inline bool FillUp(const std::string& dir, const std::string& name = ".filler") {
  const std::string path = dir + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static char block[65536];
  bool full = false;
  // Large writes first, then single bytes, so that no partial page stays free.
  for (size_t size : {sizeof block, size_t{4096}, size_t{1}}) {
    for (;;) {
      const ssize_t n = ::write(fd, block, size);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      full = n < 0 && errno == ENOSPC;
      break;
    }
  }
  ::close(fd);
  return full;
}

// Runs `body` in a child that sees a fresh tmpfs of `bytes` at the folder
// `dir` (which must exist), and answers what the child's exit status says:
// its exit code, 128 + a signal that ended it, or -1 when the child could
// not be made or could not mount. `body` runs in a forked copy of the test:
// it must leave by returning its code, never through the test's assertions.
inline int InSmallTmpfs(const std::string& dir, size_t bytes, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(125);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// What SIGXFSZ does in a child under a limit on file sizes.
enum class SizeSignal {
  kDefault,  // ends the process, as a shell leaves it
  kIgnored,  // ignored: a write past the limit fails with EFBIG
};

// Both, for a table whose rows run either way.
inline constexpr SizeSignal kBothSizeSignals[] = {SizeSignal::kDefault, SizeSignal::kIgnored};

inline const char* Describe(SizeSignal signal) {
  return signal == SizeSignal::kDefault ? "SIGXFSZ at its default" : "SIGXFSZ ignored";
}

// For a child about to run a writer: files no larger than `bytes` (the soft
// limit, which the kernel holds a write to; the hard one stays, so that the
// child may lift the limit to report), with the limit's signal as `signal` says.
inline bool LimitFileSizes(rlim_t bytes, SizeSignal signal = SizeSignal::kDefault) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return ::signal(SIGXFSZ, signal == SizeSignal::kIgnored ? SIG_IGN : SIG_DFL) != SIG_ERR &&
         ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Lifts the limit LimitFileSizes set, for a child that reports in a file.
inline bool LiftFileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// What a child of the test made of a writer: its exit code (as InSmallTmpfs
// answers it) and the text it handed back.
struct ChildReport {
  int code = -1;
  std::string text;
};

// Runs `body` in a child, on a small tmpfs of `bytes` at `dir` when `tmpfs`,
// else in a plain forked copy of the test; `body` hands its findings back by
// writing them to the descriptor it is given (see HandBack).
inline ChildReport InChild(bool tmpfs, const std::string& dir, size_t bytes, const std::function<int(int)>& body) {
  ChildReport report;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return report;
  auto run = [&]() -> int {
    ::close(fds[0]);
    return body(fds[1]);
  };
  if (tmpfs) {
    report.code = InSmallTmpfs(dir, bytes, run);
  } else if (const pid_t child = ::fork(); child == 0) {
    ::_exit(run());
  } else if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    report.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  return report;
}

// Writes `text` whole to `fd`: true when done.
inline bool HandBack(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What differs between two snapshots: each file gone, changed or new, a line each.
inline std::string Differences(const std::map<std::string, std::string>& was,
                               const std::map<std::string, std::string>& is) {
  std::string text;
  for (const auto& [name, bytes] : was) {
    auto it = is.find(name);
    if (it == is.end()) text += "gone: " + name + "\n";
    else if (it->second != bytes)
      text += "changed: " + name + " (" + std::to_string(bytes.size()) + " -> " + std::to_string(it->second.size()) +
              " bytes)\n";
  }
  for (const auto& [name, bytes] : is)
    if (!was.count(name)) text += "new: " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  return text;
}

// Every file below `dir` (links as what they say, folders as "/"), by its
// path from `dir`, with its bytes: what a writer must leave as it was.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      files[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      files[name] = "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

}  // namespace nvtest
