/*
 * Keeps call counts and elapsed time for named operations in a fixed table, with the program's own
 * run as a separate root entry started during static initialisation. A caller gets an entry by
 * name, then pairs begin and end on it; end adds the time since the stored start, less the
 * measured cost of one clock reading. At the end of a run the dump ends the root, turns the totals
 * into milliseconds and writes one line per entry, root first.
 */
#include "diagnostics/perf/Profiler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/perf/Console.h"
#include "diagnostics/perf/DebugLog.h"
#include "platform/WholeFile.h"

namespace nvperf {
namespace {

ProfilerEntry g_table[Profiler::kMaxEntries];
int g_count = 0;
// The cost of one measurement; -100 until calibrated.
int64_t g_overhead = -100;

void makeEntry(ProfilerEntry& e, const char* name) {
  // The last byte is not written, so the name's terminator is the zero the entry was initialised
  // with.
  std::strncpy(e.name, name, sizeof e.name - 1);
  e.ticksPerSecond = 1e9;
  if (g_overhead == -100) {
    int64_t before = Profiler::now();
    for (int i = 0; i < 5000; ++i) Profiler::end(&e);
    int64_t after = Profiler::now();
    // 5000 calls of end and the closing clock reading make 5001 readings: a span of 250050 ns
    // gives 50 ns each.
    g_overhead = (after - before) / 5001;
  }
  // Calibration ran end on this very entry, so the total it left must be cleared.
  e.calls = 0;
  e.total = 0;
}

ProfilerEntry& rootEntry() {
  static ProfilerEntry root = [] {
    ProfilerEntry e;
    makeEntry(e, "main");
    Profiler::begin(&e);
    return e;
  }();
  return root;
}

// The root starts with the program, before main.
[[maybe_unused]] const bool g_rootStarted = (rootEntry(), true);

}  // namespace

int64_t Profiler::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProfilerEntry& Profiler::root() { return rootEntry(); }

ProfilerEntry* Profiler::entry(const char* name) {
  if (std::strcmp(name, "main") == 0) return &rootEntry();
  // Compares the 63 characters that makeEntry keeps, so a longer name still finds its entry; names
  // alike that far share one.
  for (int i = 0; i < g_count; ++i)
    if (std::strncmp(g_table[i].name, name, sizeof g_table[i].name - 1) == 0) return &g_table[i];
  if (g_count >= kMaxEntries) return nullptr;
  makeEntry(g_table[g_count], name);
  return &g_table[g_count++];
}

void Profiler::begin(ProfilerEntry* e) {
  if (!e) return;
  ++e->calls;
  e->start = now();
}

void Profiler::end(ProfilerEntry* e) {
  if (!e) return;
  e->total += now() - e->start - g_overhead;
}

int Profiler::count() { return g_count; }

const ProfilerEntry& Profiler::at(int index) { return g_table[index]; }

bool dumpProfilers(bool toConsole) {
  ProfilerEntry& root = rootEntry();
  Profiler::end(&root);
  std::string folder;
  if (!commonAppDataFolder(folder)) return false;
  std::string text = "\r\nProfilers list:\r\n";
  auto line = [&](const ProfilerEntry& e) {
    // A total of 2500000 ns gives 2500000 * 1000 / 1e9 = 2.5, cut to 2 ms.
    long long ms = static_cast<long long>(static_cast<double>(e.total) * 1000 / e.ticksPerSecond);
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, "%s, calls = %d, time = %lld \r\n", e.name, e.calls, ms);
    if (n > 0) text.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
    if (toConsole) say("Profiler: %s, calls = %d, time = %lld ", e.name, e.calls, ms);
  };
  if (toConsole) {
    say("%s", "");
    say("Profilers list:");
  }
  line(root);
  for (int i = 0; i < g_count; ++i) line(g_table[i]);
  // The list replaces the last run's whole or not at all; a person at a
  // shell reads why it did not, as for the result file (once a run).
  if (!plat::WriteWholeFile(folder + "/Profilers.txt", text)) {
    // Kept aside because the reporting may change errno, which the caller is to find as the write
    // left it.
    const int error = errno;
    reportNoAppData("the profilers' list was not written", unwritableFolder(folder, error));
    errno = error;
    return false;
  }
  return true;
}

}  // namespace nvperf
