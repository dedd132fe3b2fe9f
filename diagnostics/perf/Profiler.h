#pragma once
// The built-in profiler: counts the calls and the time of the program's own
// operations and dumps them to "Profilers.txt" at the end of a run. An
// operation's entry is looked up by name on its first call only.
#include <cstdint>

namespace nvperf {

struct ProfilerEntry {
  char name[64] = {};
  int calls = 0;
  int64_t total = 0;
  double ticksPerSecond = 1.0;
  int64_t start = 0;
};

class Profiler {
 public:
  static constexpr int kMaxEntries = 128;

  // "main" names the root; others are found by name or appended. Null when
  // the table is full: such an operation is not recorded.
  static ProfilerEntry* entry(const char* name);
  static void begin(ProfilerEntry* e);
  static void end(ProfilerEntry* e);
  static int64_t now();
  // Entries in the order they were made (the root not included).
  static int count();
  static const ProfilerEntry& at(int index);
  static ProfilerEntry& root();
};

class ProfileScope {
 public:
  explicit ProfileScope(ProfilerEntry* e) : e_(e) { Profiler::begin(e_); }
  ~ProfileScope() { Profiler::end(e_); }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  ProfilerEntry* e_;
};

// Ends the root's call and writes "Profilers.txt" into the common application
// data folder (replacing it); also prints the list when toConsole.
bool dumpProfilers(bool toConsole);

}  // namespace nvperf

#define NV_PROFILE_CAT2(a, b) a##b
#define NV_PROFILE_CAT(a, b) NV_PROFILE_CAT2(a, b)
// Measures the rest of the enclosing scope as the named operation.
#define NV_PROFILE(name)                                                                     \
  static ::nvperf::ProfilerEntry* const NV_PROFILE_CAT(nvProfEntry_, __LINE__) =             \
      ::nvperf::Profiler::entry(name);                                                       \
  ::nvperf::ProfileScope NV_PROFILE_CAT(nvProfScope_, __LINE__)(NV_PROFILE_CAT(nvProfEntry_, \
                                                                               __LINE__))
