// bench-libs: kw_records kw_foundation
// The system calls of one new list's life (made, given one entry, closed),
// counted for real: the life runs in a child traced with ptrace, and every
// system call it enters between two markers (getppid) counts, the looks
// (fstat) and the locks (flock) among them. Counted in an empty folder (the
// reference) and in a folder beside 5,000 other lists, each with its data
// file and its index. Goal: a ratio of 1, the calls of a list's life do not
// grow with the folder it lives in.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/records/StringFile.h"
#include "bench/Samples.h"

namespace fs = std::filesystem;

namespace {

constexpr int kOtherLists = 5000;

void WriteBytes(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::perror(path.c_str());
  if (fd >= 0) ::close(fd);
}

// One list's life: made new, given one entry, closed.
bool ListLife(const std::string& folder) {
  StringFile list(QString::fromStdString(folder + "/new"), true, false, true);
  list.Add(QStringLiteral("one entry"));
  return list.Finish();
}

void RemoveNewList(const std::string& folder) {
  for (const char* end : {"", ".idx", ".idx.jnl", ".lck"})
    ::unlink((folder + "/new" + end).c_str());
}

struct Folders {
  std::string root, empty, crowded;
  Folders() {
    char tmpl[] = "/tmp/nvbench-listcalls-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    root = made ? made : "/tmp";
    empty = root + "/empty";
    crowded = root + "/crowded";
    fs::create_directories(empty);
    fs::create_directories(crowded);
    // Closed lists of one entry "x": its data byte, its record and its count.
    const std::string index("\0\0\0\0\1\0\1\0\0\0", 10);
    for (int i = 0; i < kOtherLists; ++i) {
      const std::string list = crowded + "/list-" + std::to_string(i);
      WriteBytes(list, "x");
      WriteBytes(list + ".idx", index);
    }
    // The process's first life loads and binds what every later one uses;
    // the children inherit it.
    const std::string warm = root + "/warm";
    fs::create_directories(warm);
    ListLife(warm);
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folders& Lists() {
  static Folders folders;
  return folders;
}

// The system calls one new list's life enters in `folder`, counted in a
// traced child; -1 when the count could not be made.
long CountLife(const std::string& folder) {
  RemoveNewList(folder);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
    ::raise(SIGSTOP);
    ::syscall(SYS_getppid);
    const bool whole = ListLife(folder);
    ::syscall(SYS_getppid);
    ::_exit(whole ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long calls = 0;
  int markers = 0;
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) break;
    signal = 0;
    if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // the child's own signal goes on to it
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    if (info.entry.nr == SYS_getppid)
      ++markers;
    else if (markers == 1)
      ++calls;
  }
  if (!WIFEXITED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WEXITSTATUS(status) == 0 && markers == 2 ? calls : -1;
}

void BM_NewListLife(benchmark::State& state) {
  const bool crowded = state.range(0) != 0;
  const std::string& folder = crowded ? Lists().crowded : Lists().empty;
  long calls = 0, reference = 0;
  for (auto _ : state) {
    calls = CountLife(folder);
    // The reference in the same run: the same life in the empty folder.
    reference = crowded ? CountLife(Lists().empty) : calls;
    if (calls < 0 || reference <= 0) {
      state.SkipWithError("a traced list's life failed");
      break;
    }
  }
  RemoveNewList(folder);
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["reference_calls"] = static_cast<double>(reference);
  const double ratio =
      reference > 0 ? static_cast<double>(calls) / static_cast<double>(reference) : 0;
  state.counters["ratio"] = ratio;
  if (crowded && calls >= 0) nvbench::Record("ratio", ratio);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Lists();
  benchmark::RegisterBenchmark("BM_NewListLife/empty_folder", BM_NewListLife)
      ->Arg(0)
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_NewListLife/beside_5000_lists", BM_NewListLife)
      ->Arg(1)
      ->Iterations(5);
  nvbench::RunRounds();
  if (nvbench::Has("ratio"))
    std::printf(
        "system calls of a new list's life beside %d lists over an empty folder: %s (goal 1)\n",
        kOtherLists, nvbench::Format(nvbench::SpreadOf("ratio")).c_str());
  benchmark::Shutdown();
  return 0;
}
