// Whole measurement runs of nvperf: how they end, what they capture and
// write, the single instance, and the counter-setting values put back on
// every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "diagnostics/perf/tests/PerfTestSupport.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TheirLinks.h"

namespace fs = std::filesystem;

namespace {

// Runs copies of nvperf as child processes and judges them from outside, by exit code, printed
// text, registry values and the files they leave. The fixture empties the application data folder
// and seeds the counter settings before each test, so what a test finds there comes from its own
// runs. Each test writes a configuration, starts the program, and then compares the output files
// line by line and checks that the seeded settings are back. Sleepers under chosen names and paths
// stand in for the processes to be measured.
const char* kPerfOs = "SYSTEM\\CurrentControlSet\\Services\\PerfOS\\Performance";
const char* kPerfProc = "SYSTEM\\CurrentControlSet\\Services\\PerfProc\\Performance";
const char* kDisable = "Disable Performance Counters";

// PerfOS holds 7, PerfProc exists without the value.
void SeedCounterSettings() {
  plat::RegKey k;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, kPerfOs, plat::kKeyAllAccess, k),
            plat::kSuccess);
  // 7 differs from the 0 that a run sets, so a value merely left at 0, or reset to some default,
  // is told apart from one that was really put back.
  uint32_t seven = 7;
  ASSERT_EQ(k.SetValue(kDisable, plat::kRegDword, &seven, 4), plat::kSuccess);
  // The key without its value is the second case to restore: after a run the value has to be gone
  // again, not left behind as a number.
  plat::RegKey p;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, kPerfProc, plat::kKeyAllAccess, p),
            plat::kSuccess);
}

// The value as "absent" or its number.
std::string CounterSetting(const char* keyPath) {
  plat::RegKey k;
  if (plat::RegKey::Open(plat::RegRoot::LocalMachine, keyPath, plat::kKeyQueryValue, k) !=
      plat::kSuccess)
    return "no key";
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (k.QueryValue(kDisable, &type, &data) != plat::kSuccess) return "absent";
  uint32_t v = 0;
  // Copies at most four bytes into a zeroed number, so a shorter value can't cause a read past its
  // end.
  std::memcpy(&v, data.data(), std::min<size_t>(4, data.size()));
  return std::to_string(v);
}

void ExpectCountersAsSeeded() {
  EXPECT_EQ(CounterSetting(kPerfOs), "7");
  EXPECT_EQ(CounterSetting(kPerfProc), "absent");
}

std::string AppData() { return nvtest::PlatRoot() + "/ProgramData"; }
std::string DebugLogPath() { return AppData() + "/Norvane/nvperf_dbg.log"; }

std::vector<std::string> ResultFiles() {
  std::vector<std::string> out;
  // rfind with position 0 can match only at the start, so this is a prefix test. The iterator
  // throws if the folder is missing, so call this only where AppData() is a folder.
  for (const auto& e : fs::directory_iterator(AppData()))
    if (e.path().filename().string().rfind("alldata_", 0) == 0) out.push_back(e.path().string());
  return out;
}

// Splits at CR LF and marks a tail that lacks it, so that a comparison with the expected lines
// fails: "a\r\nb" gives "a" and "b<no CR LF>". A closing CR LF adds no empty line, and empty text
// gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find("\r\n", pos);
    if (eol == std::string::npos) {
      lines.push_back(text.substr(pos) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 2;
  }
  return lines;
}

// A copy of a long sleeper under a name of our own, started count times.
std::vector<plat::Process> StartSleepers(const std::string& path, int count) {
  // The program is copied because a process is known by the path and name of its file. The copy is
  // made once per path and then started count times. 600 seconds is far longer than a run needs,
  // so the sleepers end through Terminate in TearDown.
  fs::create_directories(fs::path(path).parent_path());
  if (!fs::exists(path)) fs::copy_file("/bin/sleep", path);
  std::vector<plat::Process> out;
  for (int i = 0; i < count; ++i) out.push_back(nvtest::StartProgram(path, {"600"}));
  return out;
}

// Gives each test a fresh data folder and seeded settings, and owns the sleepers. TearDown runs
// after a failed ASSERT as well, so whatever was put into children_ is ended either way.
class NvPerfRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Takes the debug log, the result files and the profilers' list of earlier tests away, and
    // also the plain file that some tests put in the folder's place. Searches in the log and the
    // count of result files rely on this.
    fs::remove_all(AppData());
    fs::create_directories(AppData());
    SeedCounterSettings();
  }
  void TearDown() override {
    for (auto& p : children_) p.Terminate();
  }
  std::vector<plat::Process> children_;
};

TEST_F(NvPerfRun, EndsAtTheCaptureCountWhenNeverStableAndWritesEveryFile) {
  const std::string dir = nvtest::MakeTempDir("run");
  const std::string product = dir + "/opt/norvane";
  // Two processes from one path: they must share one line in the names file, with "[2]" behind it.
  children_ = StartSleepers(product + "/bin/nvsleeper", 2);
  // The sibling folder's path begins with the same characters as the monitored one,
  // "/opt/norvane", so comparing the bare text without minding the folder's end would let it in.
  for (auto& p : StartSleepers(dir + "/opt/norvane2/nvsleeper2", 1)) children_.push_back(std::move(p));
  // Outside the product folder, so only its name can bring it in. The configuration spells it
  // MONITORED.BIN, which makes the match depend on ignoring case.
  for (auto& p : StartSleepers(dir + "/other/Monitored.Bin", 1)) children_.push_back(std::move(p));
  // Both monitored and excluded by name: the exclusion has to win.
  for (auto& p : StartSleepers(dir + "/other/skipped.bin", 1)) children_.push_back(std::move(p));

  // Its own name is monitored, so that only exclude_self keeps it out.
  const std::string self = "nvperf-self-" + std::to_string(::getpid());
  const std::string prog = perftest::MakeProgramFolder(
      "num_captures=3\n"
      "delay_interval=20\n"
      "cpu_stable_time=1\n"
      // No reading is at or below -1, so the run never turns stable however
      // idle or starved the machine is, and only the capture count ends it.
      "cpu_stable_percentage=-1\n"
      "disk_stable_time=1\n"
      "disk_stable_percentage=100\n"
      "use_averages_for_boot_monitor=false\n"
      "write_performance_data=true\n"
      "memory_usage_measurement=WorkingSet\n"
      "monitoring_base_path=" + product + "\n"
      "monitored_processes=MONITORED.BIN,skipped.bin," + self + "\n"
      "excluded_processes=skipped.bin\n"
      "output_file_test_automation=" + dir + "/auto.log\n"
      "output_app_names=" + dir + "/names.txt\n",
      true, self);
  // Starting a process doesn't mean it can already be found under its new name. Without this wait
  // the run could sample too early and count one sleeper or none.
  ASSERT_TRUE(nvtest::WaitFor([&] { return plat::Process::FindByName("nvsleeper").size() == 2; }));

  perftest::Ran r = perftest::Run(prog, {}, "stdout.txt", self);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Profilers list"), std::string::npos) << "not printed unless asked for";
  ExpectCountersAsSeeded();

  // The names file: only the product folder's processes and the monitored
  // name; the sibling folder, the excluded name and nvperf itself are not.
  const std::string lower = [&] {
    // The names file holds paths in lower case, while the temporary folder's name may contain
    // capitals, so the expected text is lowered in the same way.
    std::string s = dir;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  // Count is the number of different paths, not of processes: three sleepers are listed, but two
  // of them share a path, which gives 2.
  EXPECT_EQ(Lines(nvtest::ReadFile(dir + "/names.txt")),
            (std::vector<std::string>{"****", "Count: 2",
                                      "\"" + lower + "/opt/norvane/bin/nvsleeper\" [2]",
                                      "\"" + lower + "/other/monitored.bin\""}))
      << "in path order";

  auto files = ResultFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(fs::path(files[0]).filename().string(), std::regex("alldata_[0-9]+\\.csv")));
  std::vector<std::string> lines = Lines(nvtest::ReadFile(files[0]));
  // Eight fixed lines come first: the title, three summary lines, two empty ones, the second title
  // and the column header. Then num_captures=3 gives three rows, so there are 11 in all.
  ASSERT_EQ(lines.size(), 8u + 3u) << "summary, header and one row per completed iteration";
  EXPECT_EQ(lines[0], "Main information: ");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(
      "System rest time \\(5 seconds with CPU Usage < 10%\\):, -?[0-9]+ ")));
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(
      "Maximum usage of memory summary \\(How many \\(Mb\\) and time\\) :, [0-9]+, [0-9]+ ")));
  // The maximum adds up the threads of all the listed processes: two nvsleeper and one
  // Monitored.Bin with one thread each make 3.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(
      "Maximum usage of threads summary \\(How many and time\\):, 3, [0-9]+ ")));
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "Detailed information: ");
  // Columns are grouped by measure with an empty column between the groups, and a process is named
  // without its extension, so Monitored.Bin appears as "monitored".
  EXPECT_EQ(lines[7],
            "Time, Physical Available, Commit Total, CPU Usage, Disk Usage, , "
            "nvsleeper CPU Usage, nvsleeper Threads, monitored CPU Usage, monitored Threads, , "
            "nvsleeper working_set, monitored working_set, , "
            "nvsleeper page_file_usage, monitored page_file_usage, , "
            "nvsleeper page_fault_count, monitored page_fault_count, end");
  // The thread column for nvsleeper is 1 although two copies run, so it isn't their sum, unlike
  // the 3 in the summary. The two usage figures may be negative; working set and fault count must
  // not be zero.
  const std::regex row(
      "[0-9]+, [0-9]+, [0-9]+, -?[0-9]+\\.[0-9]{6}, -?[0-9]+\\.[0-9]{6}, , "
      "[0-9]+, 1, [0-9]+, 1, , [1-9][0-9]*, [1-9][0-9]*, , [0-9]+, [0-9]+, , [1-9][0-9]*, [1-9][0-9]*, end");
  for (size_t i = 8; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];

  // One test automation block per run, from the idle start.
  std::vector<std::string> automation = Lines(nvtest::ReadFile(dir + "/auto.log"));
  ASSERT_EQ(automation.size(), 4u);
  EXPECT_EQ(automation[0], "****");
  EXPECT_TRUE(std::regex_match(automation[1], std::regex("Boot=[0-9]+")));
  // The same three sleepers as in the summary of the result file, so both outputs have to agree.
  EXPECT_EQ(automation[2], "Threads=3");
  EXPECT_TRUE(std::regex_match(automation[3], std::regex("Mem=[1-9][0-9]+")));

  const std::string log = nvtest::ReadFile(DebugLogPath());
  EXPECT_NE(log.find("\t=======\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tRunning Nvperf from '" + prog + "'\r\n"), std::string::npos);
  // The threshold of -1 shows its effect here: the run gave its verdict on the processor as not
  // stable, and "System stable" must not appear further down.
  EXPECT_NE(log.find("\tCpu - was not stable\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tFull capture at "), std::string::npos);
  EXPECT_EQ(log.find("System stable"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\t=======\r\n")));

  const std::string profilers = nvtest::ReadFile(AppData() + "/Profilers.txt");
  // Position 0 ties the match to the start of the file: the list opens with an empty line, and
  // main is its first entry, called once.
  EXPECT_EQ(profilers.rfind("\r\nProfilers list:\r\nmain, calls = 1, time = ", 0), 0u) << profilers;
  EXPECT_NE(profilers.find("\r\ncaptureFullProcessList, calls = "), std::string::npos);
}

// The opposite ending: usage is a percentage, so a threshold of 100 accepts any reading and the
// run ends by itself as stable. With num_captures=0 there is no room for even one capture, so the
// result file must still come out well formed with no rows.
TEST_F(NvPerfRun, EndsStableWithoutCaptureTable) {
  const std::string dir = nvtest::MakeTempDir("stable");
  const std::string prog = perftest::MakeProgramFolder(
      "num_captures=0\n"
      "delay_interval=20\n"
      "cpu_stable_time=2\n"
      "cpu_stable_percentage=100\n"
      "disk_stable_time=2\n"
      "disk_stable_percentage=100\n"
      "write_performance_data=true\n"
      "output_profiling_info=true\n"
      "output_file_test_automation=" + dir + "/auto.log\n"
      "output_app_names=" + dir + "/names.txt\n");
  perftest::Ran r = perftest::Run(prog, {"-v"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Stable => Passed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("System stable\n"), std::string::npos);
  // On standard output the list uses plain line feeds and puts "Profiler: " before each name; the
  // file has CR LF and the bare name.
  EXPECT_NE(r.out.find("\nProfilers list:\nProfiler: main, calls = 1, time = "), std::string::npos);
  const std::string log = nvtest::ReadFile(DebugLogPath());
  EXPECT_NE(log.find("\tRunning beyond capture table size\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tSystem stable\r\n"), std::string::npos);
  auto files = ResultFiles();
  ASSERT_EQ(files.size(), 1u);
  std::vector<std::string> lines = Lines(nvtest::ReadFile(files[0]));
  ASSERT_EQ(lines.size(), 8u) << "no rows";
  // With nothing captured the rest time is -1, which can't be mistaken for a rest reached at
  // second 0; the maximum of memory below stays at 0, 0.
  EXPECT_EQ(lines[1], "System rest time (5 seconds with CPU Usage < 10%):, -1 ");
  EXPECT_EQ(lines[2], "Maximum usage of memory summary (How many (Mb) and time) :, 0, 0 ");
  // With no process to list, the groups are empty but their separators stay.
  EXPECT_EQ(lines[7], "Time, Physical Available, Commit Total, CPU Usage, Disk Usage, , , , , end");
  EXPECT_EQ(Lines(nvtest::ReadFile(dir + "/names.txt")),
            (std::vector<std::string>{"****", "Count: 0"}));
  ExpectCountersAsSeeded();
}

// Needs a first run that is surely still going when the second starts: the stable time of 1000000
// keeps it from ending, so only the signal does. The steps depend on each other: wait for
// sampling, look at the switched settings and the lock, try the second copy, then stop the first
// and try again.
TEST_F(NvPerfRun, SecondInstanceExitsOneAndStopSignalEndsTheRunCleanly) {
  const std::string dir = nvtest::MakeTempDir("single");
  const std::string config =
      "num_captures=0\n"
      "delay_interval=20\n"
      "cpu_stable_time=1000000\n"
      "output_file_test_automation=" + dir + "/auto.log\n"
      "output_app_names=" + dir + "/names.txt\n";
  const std::string prog = perftest::MakeProgramFolder(config);
  perftest::Started first = perftest::Start(prog, {});
  ASSERT_GT(first.pid, 0);
  // Running: the counters are switched on and the loop is sampling.
  ASSERT_TRUE(nvtest::WaitFor([] {
    // Matches the processor's verdict whether stable or not. It is logged from the sampling loop,
    // so once it appears the settings have been switched; a check made sooner could still find the
    // seeded values.
    return nvtest::ReadFile(DebugLogPath()).find("Cpu - was") != std::string::npos;
  }));
  // Both seeded values are replaced by 0 during the run, also the one that did not exist.
  EXPECT_EQ(CounterSetting(kPerfOs), "0");
  EXPECT_EQ(CounterSetting(kPerfProc), "0");

  // The lock is its owner's alone.
  struct stat st {};
  ASSERT_EQ(::stat((nvtest::PlatRoot() + "/run/global/lock/ApplicationMutex--nvperf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // -p only prints the configuration, yet it is refused as well: the check for another instance
  // comes before the options are carried out.
  perftest::Ran second = perftest::Run(prog, {"-p"}, "second.txt");
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "Already running. Exiting.\n");
  EXPECT_NE(nvtest::ReadFile(DebugLogPath()).find("\tAlready running. Exiting.\r\n"), std::string::npos);

  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  // Wait answers 128 plus the signal's number for a process that a signal ended, which would be
  // 143 for SIGTERM. A 0 shows that the program caught it and left by its normal way out, which
  // the restored settings and the written files confirm.
  EXPECT_EQ(perftest::Wait(first.pid), 0);
  ExpectCountersAsSeeded();
  EXPECT_EQ(Lines(nvtest::ReadFile(dir + "/auto.log")).size(), 4u) << "the run ended normally";
  EXPECT_TRUE(fs::exists(AppData() + "/Profilers.txt"));

  // With the first one gone, the next runs (and prints its configuration).
  perftest::Ran third = perftest::Run(prog, {"-p"}, "third.txt");
  EXPECT_EQ(third.code, 0);
  EXPECT_EQ(third.out.rfind("num_captures: 0\n", 0), 0u);
}

TEST_F(NvPerfRun, MissingAppDataForTheResultFileStillPutsTheCountersBack) {
  const std::string dir = nvtest::MakeTempDir("noappdata");
  // Undoes what SetUp made and puts a file at the same path, so the folder can neither be used nor
  // created. Both output files have full paths elsewhere, which leaves the result file as the only
  // one that needs it.
  fs::remove_all(AppData());
  nvtest::WriteFile(AppData(), "a file where the folder should be");
  const std::string prog = perftest::MakeProgramFolder(
      "num_captures=1\n"
      "delay_interval=10\n"
      "write_performance_data=true\n"
      "output_file_test_automation=" + dir + "/auto.log\n"
      "output_app_names=" + dir + "/names.txt\n");
  perftest::Ran r = perftest::Run(prog, {});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Couldn't resolve path to app data\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("appdata: "), std::string::npos);
  // The report's line stays on standard output with the exit code 0; a person
  // reads on standard error which folder and why.
  EXPECT_EQ(r.err, "nvperf: cannot use the machine's data folder (" + AppData() +
                       " is not a folder); the result file was not written\n");
  ExpectCountersAsSeeded();
  // The names are written after the result file, so a run that stops there adds none.
  EXPECT_EQ(nvtest::ReadFile(dir + "/names.txt"), "") << "nothing after the early exit";
}

// Three places need the machine's data folder in one run (two output files
// given by a bare name, and the result file): the one line on standard error
// that says why it cannot be used comes once, for the first of them.
TEST_F(NvPerfRun, AMissingDataFolderIsSaidOnceHoweverManyNeedIt) {
  fs::remove_all(AppData());
  nvtest::WriteFile(AppData(), "a file where the folder should be");
  const std::string prog = perftest::MakeProgramFolder(
      "num_captures=1\n"
      "delay_interval=10\n"
      "write_performance_data=true\n"
      "output_file_test_automation=auto.log\n"
      "output_app_names=names.txt\n");
  perftest::Ran r = perftest::Run(prog, {});
  EXPECT_EQ(r.code, 0);
  // Compares all of standard error, so a second line from the other output file or from the result
  // file would fail the test. The path is resolved with canonical because the message shows the
  // program's folder in that form.
  EXPECT_EQ(r.err, "nvperf: cannot use the machine's data folder (" + AppData() +
                       " is not a folder); output files given by a bare name go beside the "
                       "program, into " +
                       fs::canonical(prog).string() + "\n");
  ExpectCountersAsSeeded();
}

// The output files' paths come from the configuration: another user's link on
// them (nobody's, in its folder or in a sticky folder) to root's private
// folder is refused, when the configuration is checked (a full path, "file
// error = 13") and when the run appends (a name below the application data
// folder), and nothing is made there; nobody's link to its own folder and
// root's own link are followed.
TEST_F(NvPerfRun, OutputFilesFollowAnotherUsersLinkOnlyToWhatThatUserOwns) {
  // Making links that belong to different users takes root.
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks links;
  ASSERT_TRUE(links.ok);
  // The same places as names below the application data folder.
  const std::string fromAppData = "../" + links.base.substr(nvtest::PlatRoot().size() + 1);
  const std::vector<nvtest::TheirLinks::Case> cases = links.Cases();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Several links lead to the same folder, so each round uses file names of its own; otherwise a
    // file from an earlier round would pass for this one's.
    const std::string n = std::to_string(round++);
    // Where the link leads, spelled without the link, so that the files are looked for at their
    // real place.
    const std::string reached = c.link == links.theirOwn ? links.own : links.rootOnly;
    const std::string automation = c.link + "/auto" + n + ".log";
    const std::string names = c.link + "/names" + n + ".txt";
    perftest::Ran checked = perftest::Run(
        perftest::MakeProgramFolder("output_file_test_automation=" + automation + "\n" +
                                    "output_app_names=" + names + "\n"),
        {"-p"});
    auto printed = [&](const std::string& text) { return checked.out.find(text) != std::string::npos; };
    EXPECT_EQ(checked.code, 0);
    // 13 is EACCES. The check runs for each path by itself, so a refused link yields a line for
    // both files.
    EXPECT_EQ(printed("Invalid path ('" + automation + "'), file error = 13\n"), !c.followed) << checked.out;
    EXPECT_EQ(printed("Invalid path ('" + names + "'), file error = 13\n"), !c.followed);
    EXPECT_EQ(printed("Terminating because of invalid config\n"), !c.followed);
    // With -p no measurement takes place, so a file that exists now was created by the check of
    // its path.
    EXPECT_EQ(fs::exists(reached + "/auto" + n + ".log"), c.followed);
    EXPECT_EQ(fs::exists(reached + "/names" + n + ".txt"), c.followed);

    // The same link again, now as a name below the data folder, for the run's own opening of the
    // files. The settings below make the run end quickly as stable.
    const std::string relative = fromAppData + c.link.substr(links.base.size());
    const std::string prog = perftest::MakeProgramFolder(
        "num_captures=0\n"
        "delay_interval=20\n"
        "cpu_stable_time=2\n"
        "cpu_stable_percentage=100\n"
        "disk_stable_time=2\n"
        "disk_stable_percentage=100\n"
        "output_file_test_automation=" + relative + "/ran" + n + ".log\n"
        "output_app_names=" + relative + "/ran" + n + ".txt\n");
    perftest::Ran ran = perftest::Run(prog, {});
    // A refused output file does not fail the run: it ends with 0, and the refusal is found in the
    // debug log.
    EXPECT_EQ(ran.code, 0);
    const std::vector<std::string> namesWritten{"****", "Count: 0"};
    EXPECT_EQ(Lines(nvtest::ReadFile(reached + "/ran" + n + ".txt")),
              c.followed ? namesWritten : std::vector<std::string>());
    // Four lines are one whole block: the marker, Boot, Threads and Mem. A refused link leaves
    // nothing to read, and Lines gives no lines for empty text.
    EXPECT_EQ(Lines(nvtest::ReadFile(reached + "/ran" + n + ".log")).size(), c.followed ? 4u : 0u);
    // The log is kept from round to round, but the number in the file name ties the message to
    // this one.
    EXPECT_EQ(nvtest::ReadFile(DebugLogPath()).find("\tError trying to open file: '" + AppData() + "/" + relative +
                                                     "/ran" + n + ".log', error = 13\r\n") != std::string::npos,
              !c.followed);
    if (!c.followed) {
      // Root's own link leads to this same folder and is followed, so its round leaves files here.
      // The refused cases therefore have to come before it in Cases().
      EXPECT_EQ(nvtest::TheirLinks::Below(links.rootOnly, ""), std::vector<std::string>{});
    }
  }
}

}  // namespace
