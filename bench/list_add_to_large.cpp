// bench-libs: kw_records kw_foundation plat
// An entry added to a list its writer closed, and the list closed again
// (its open, the add, its close with its flushes): on a list of 40 MB of
// data, against the same on a list of ten entries (the reference), in the
// same run. The large list's entries are large (4 KB) and so few, so that
// its index, which every open reads, stays small: what is weighed is the
// data file. The bytes of it that the writer read are counted too. Goal: a
// ratio of 1, and none of them read: what an add costs does not grow with
// the data the list holds.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/records/StringFile.h"
#include "bench/Samples.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLargeEntries = 10000;
constexpr int kEntryBytes = 4000;

// Counts the bytes read from one file through the process's file operations.
class CountsReads : public plat::PosixFileSystem {
 public:
  void Watch(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ino_ = st.st_ino;
  }
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override {
    const ssize_t n = PosixFileSystem::ReadAt(fd, buffer, size, offset);
    struct stat st {};
    if (n > 0 && ::fstat(fd, &st) == 0 && st.st_ino == ino_) bytes_ += n;
    return n;
  }
  int64_t Bytes() const { return bytes_; }

 private:
  ino_t ino_ = 0;
  int64_t bytes_ = 0;
};

struct Lists {
  std::string root, large, small;
  Lists() {
    char tmpl[] = "/tmp/nvbench-listadd-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    root = made ? made : "/tmp";
    large = root + "/large";
    small = root + "/small";
    Write(large, kLargeEntries);
    Write(small, 10);
  }
  ~Lists() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void Write(const std::string& path, int entries) {
    StringFile list(QString::fromStdString(path), true, false, true);
    for (int i = 0; i < entries; ++i)
      list.Add(QString::number(i).rightJustified(8, QChar('0')) + QString(kEntryBytes - 8, QChar('a' + i % 26)));
    list.Finish();
  }
};

Lists& TheLists() {
  static Lists lists;
  return lists;
}

// One add and close on the list `path`: its milliseconds, or -1 when the
// list did not stand whole after it.
double AddAndClose(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  StringFile list(QString::fromStdString(path), false, false, true);
  list.Add(QStringLiteral("one more entry"));
  const bool whole = list.Finish();
  const auto end = std::chrono::steady_clock::now();
  return whole ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

void BM_AddToAClosedList(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const std::string& path = large ? TheLists().large : TheLists().small;
  CountsReads files;
  files.Watch(path);
  plat::SetFileSystem(&files);
  double total = 0;
  int adds = 0;
  for (auto _ : state) {
    const double ms = AddAndClose(path);
    if (ms < 0) {
      state.SkipWithError("the list did not stand whole");
      break;
    }
    total += ms;
    ++adds;
  }
  plat::SetFileSystem(nullptr);
  if (adds == 0) return;
  // Each add's mean time, and the data bytes each read.
  const double ms = total / adds, bytes = static_cast<double>(files.Bytes()) / adds;
  state.counters["ms"] = ms;
  state.counters["data_bytes_read"] = bytes;
  nvbench::Record(large ? "large" : "small", ms);
  if (large) nvbench::Record("large_bytes", bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TheLists();
  benchmark::RegisterBenchmark("BM_AddToAClosedList/ten_entries", BM_AddToAClosedList)->Arg(0)->Iterations(20);
  benchmark::RegisterBenchmark("BM_AddToAClosedList/40_MB", BM_AddToAClosedList)->Arg(1)->Iterations(20);
  nvbench::RunRounds();
  if (nvbench::Has("large") && nvbench::Has("small"))
    std::printf("an add and close on a closed list of 40 MB over one of ten entries: %s (goal 1); "
                "its data bytes read: %.0f (goal 0)\n",
                nvbench::Format(nvbench::RatioOf("large", "small")).c_str(), nvbench::Median("large_bytes"));
  benchmark::Shutdown();
  return 0;
}
