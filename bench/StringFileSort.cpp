// bench-libs: kw_records kw_foundation
// Sorting a list file of one million entries, against the system's sort on the
// same lines in the same run (LC_ALL=C sort for case mode 1, sort -f for mode 0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "agent/records/StringFile.h"

namespace {

// Both benchmarks sort the same random lines, which BuildInputs produces once and stores twice: in
// a StringFile list through Add and in a plain text file. SortList copies the saved index back
// before each iteration and times the Sort call, while SystemSort times a whole shell command on
// the text file. Each calls BuildInputs itself, since either may be the only one selected. The
// files share the directory from WorkDir, which main deletes after the last run.
constexpr int kEntries = 1000000;

const std::string& WorkDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/nvbench-sort-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// Mail-list-like lines: mixed case names, numbers and "|" separators.
void BuildInputs() {
  static bool built = false;
  if (built) return;
  built = true;
  // The fixed seed gives the same lines on every run, so separate runs stay comparable. Each draw
  // sits in its own statement, which fixes the order of the draws.
  std::mt19937 rng(42);
  const char* words[] = {"Inbox", "sent",   "Drafts", "archive",  "Projects", "notes",
                         "Mail",  "family", "Work",   "receipts", "Travel",   "misc"};
  std::string textPath = WorkDir() + "/lines.txt";
  FILE* text = std::fopen(textPath.c_str(), "wb");
  auto* list = new StringFile(QString::fromStdString(WorkDir() + "/list"), true, false, true);
  std::string line;
  for (int i = 0; i < kEntries; ++i) {
    line = words[rng() % 12];
    line += '/';
    line += words[rng() % 12];
    line += '|';
    line += std::to_string(rng());
    line += "|Subject ";
    line += std::to_string(rng() % 100000);
    line += "|2024-01-";
    // 10 plus 0 to 19 gives days 10 to 29, so the date has two digits without padding.
    line += std::to_string(10 + rng() % 20);
    // Add has to come before the newline is appended, which belongs to the text file only.
    list->Add(QString::fromStdString(line));
    line += '\n';
    std::fputs(line.c_str(), text);
  }
  std::fclose(text);
  delete list;  // closes the list: its index gets the count
  std::filesystem::copy_file(WorkDir() + "/list.idx", WorkDir() + "/list.idx.orig",
                             std::filesystem::copy_options::overwrite_existing);
}

void SortList(benchmark::State& state) {
  BuildInputs();
  bool caseSensitive = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(WorkDir() + "/list.idx.orig", WorkDir() + "/list.idx",
                               std::filesystem::copy_options::overwrite_existing);
    {
      // The inner block destroys the list while the clock is stopped, so closing it is not timed.
      StringFile list(QString::fromStdString(WorkDir() + "/list"), false, false, true);
      state.ResumeTiming();
      list.Sort(caseSensitive);
      state.PauseTiming();
      if (list.Count() != static_cast<uint32_t>(kEntries)) state.SkipWithError("count");
      list.SetTemporary(false);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void SystemSort(benchmark::State& state) {
  BuildInputs();
  // The result goes to a file of its own, so each iteration starts from the unsorted lines again.
  std::string cmd = std::string("LC_ALL=C sort ") + (state.range(0) == 1 ? "" : "-f ") + WorkDir() +
                    "/lines.txt -o " + WorkDir() + "/sorted.txt";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sort failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

}  // namespace

BENCHMARK(SortList)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SystemSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(WorkDir());
  return 0;
}
