// The program's command line, configuration messages and login registration,
// checked on the exact console output of a real run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/perf/tests/PerfTestSupport.h"
#include "test/support/BlockedMachineEntry.h"
#include "test/support/PlainUser.h"
#include "test/support/ProcessSupport.h"
#include "platform/Autostart.h"
#include "platform/Registry.h"

namespace {

using perftest::kUsage;

// Builds the whole text that -p must print for an accepted configuration, to be compared character
// for character. Only the parameters vary; the other lines are fixed, so a test that sets one of
// those entries needs a further parameter here. The processes text brings its own line feeds,
// since its number of lines depends on the list.
std::string PrintedConfig(const std::string& dir, const std::string& appNames, int captures,
                          int interval, const std::string& excludeSelf,
                          const std::string& processes, const std::string& memory) {
  return "num_captures: " + std::to_string(captures) + "\n" +
         "delay_interval: " + std::to_string(interval) + "\n" +
         "cpu_stable_time: 15\n"
         "cpu_stable_percentage: 20\n"
         "disk_stable_time: 15\n"
         "disk_stable_percentage: 20\n"
         "test_auto_log_name: " + dir + "/nvperf.log\n" +
         "app_log_name: " + appNames + "\n" +
         "monitoring_base_path: \n"
         "debug_logging: true\n"
         "exclude_self: " + excludeSelf + "\n" +
         "write_performance_data: false\n"
         "use_averages_for_boot_monitor: true\n"
         "output_profiling_info: false\n" +
         processes + "num_of_excluded_processes: 0\n" + "memory_usage_measurement: " + memory + "\n";
}

// Covers runs that end before measuring: refused arguments, help, print and a missing
// configuration. Refusals exit with 0 as well, so only the text tells them apart.
TEST(NvPerfCommandLine, ArgumentsAndMissingConfigGiveTheirMessagesAndExitZero) {
  const std::string valid = "output_app_names=names.txt\n";
  // The configuration is valid here, so what the argument cases print comes from the arguments
  // alone.
  const std::string dir = perftest::MakeProgramFolder(valid);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"x"}, std::string("Malformed arguement: x\n") + kUsage},
      {{"-x"}, std::string("Unknown arguement: -x\n") + kUsage},
      {{"--"}, std::string("Unknown arguement: --\n") + kUsage},
      {{"-p", "-p"}, std::string("This program takes only one arguement.\n") + kUsage},
      // Longer than the argument buffer: refused as malformed.
      {{"-p" + std::string(1100, 'x')},
       "Malformed arguement: -p" + std::string(1100, 'x') + "\n" + kUsage},
  };
  for (const Case& c : cases) {
    perftest::Ran r = perftest::Run(dir, c.args);
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(r.out, c.expected) << c.args[0];
  }

  // Help: its text and usage, then every configuration entry, those an
  // invalid configuration's line names among them.
  const std::string help = std::string("This is a performance gathering tool for Norvane products.\n"
                                       "It uses nvperf_config.ini as it's configuration file.\n") +
                           kUsage;
  // Both spellings come down to the letter h: it follows "-" in the first and "--" in the second.
  for (const char* option : {"-h", "--help"}) {
    perftest::Ran r = perftest::Run(dir, {option});
    EXPECT_EQ(r.code, 0);
    // A search by rfind from position 0 can match only at the very start, so 0 means the output
    // begins with this text.
    EXPECT_EQ(r.out.rfind(help, 0), 0u) << r.out;
    // The search starts after the fixed text, so an entry named only in the introduction or the
    // usage does not count.
    for (const char* entry :
         {"output_app_names", "output_file_test_automation", "num_captures", "delay_interval", "cpu_stable_time",
          "disk_stable_time", "cpu_stable_percentage", "disk_stable_percentage", "exclude_self", "debug_logging",
          "use_averages_for_boot_monitor", "write_performance_data", "output_profiling_info",
          "memory_usage_measurement", "monitoring_base_path", "monitored_processes", "excluded_processes"})
      EXPECT_NE(r.out.find(entry, help.size()), std::string::npos) << entry;
  }

  // The short and long print options print the same and measure nothing.
  perftest::Ran shortForm = perftest::Run(dir, {"-p"});
  perftest::Ran longForm = perftest::Run(dir, {"--print"});
  // The letter after the dash decides; the tail "rint-me" must change nothing.
  perftest::Ran anyTail = perftest::Run(dir, {"-print-me"});
  EXPECT_EQ(shortForm.out, longForm.out);
  EXPECT_EQ(shortForm.out, anyTail.out);
  // nvperf.log is the test automation file when the configuration names none. Its absence shows
  // that none of the runs above got as far as writing a result.
  EXPECT_FALSE(std::filesystem::exists(dir + "/nvperf.log"));

  const std::string noConfig = perftest::MakeProgramFolder("", false);
  perftest::Ran r = perftest::Run(noConfig, {"-p"});
  EXPECT_EQ(r.code, 0);
  // Error 2 is ENOENT. Without a file only output_app_names is judged invalid: the other entries
  // pass on their defaults, while this one has to be given.
  EXPECT_EQ(r.out, "Unable to read config file (" + noConfig + "/nvperf_config.ini): (2).\n"
                   "Config validation error, entry = 'output_app_names'\n"
                   "Terminating because of invalid config\n");
}

// One file holds many forms of line, and the messages and the printed result together show what
// became of each. The comment, the one-character line and the blank line pass without a message,
// though a longer line with no equals sign is reported. TRUE in capitals prints as false, and
// workingset prints as VM.
TEST(NvPerfCommandLine, ConfigurationLinesAreAppliedAsWritten) {
  // The name and equals sign take 13 characters, so with 1100 digits the line has 1113, above the
  // limit of 1023. It is skipped and num_captures keeps its earlier value.
  const std::string longLine = "num_captures=" + std::string(1100, '7');
  const std::string text =
      "# a comment=with an equals sign\r\n"
      "x\r\n"
      "\r\n"
      "exclude_self=TRUE\r\n"
      "memory_usage_measurement=workingset\n"
      "monitored_processes=svc.bin, other.bin,\n"
      "delay_interval=12abc\n"
      "num_captures=5\n"
      "num_captures=  -7 captures\n"
      "empty_value=\n"
      "=no name\n"
      "no equals sign\n"
      "unknown_key=1\n"
      " num_captures=3\n" +
      longLine + "\n"
      "output_app_names=a=b.txt";  // the last line has no line feed
  const std::string dir = perftest::MakeProgramFolder(text);
  perftest::Ran r = perftest::Run(dir, {"-p"});
  const std::string appData = nvtest::PlatRoot() + "/ProgramData";
  // The messages follow the order of the lines in the file and come before the printed
  // configuration. A name keeps its leading blank, which is why " num_captures" is unknown and its
  // 3 is not applied.
  const std::string messages =
      "Couldn't get variable name and value from line: empty_value=\n"
      "Couldn't get variable name and value from line: =no name\n"
      "Couldn't get variable name and value from line: no equals sign\n"
      "Couldn't figure out what to do with variable: unknown_key\n"
      "Couldn't figure out what to do with variable:  num_captures\n"
      "Configuration line longer than 1023 characters skipped: " + longLine.substr(0, 40) + "...\n";
  // The list is cut at each comma and nothing is trimmed: "svc.bin, other.bin," gives svc.bin,
  // then other.bin with its leading blank, then an empty third name after the last comma.
  const std::string processes =
      "num_of_watched_extra_processes: 3\nProcess[1]: svc.bin\nProcess[2]:  other.bin\nProcess[3]: \n";
  EXPECT_EQ(r.code, 0);
  // The later num_captures replaces the 5. A number ends at the first character that cannot belong
  // to it, so "  -7 captures" gives -7 and 12abc gives 12. The name a=b.txt shows that a line is
  // split at its first equals sign, and a bare file name lands in the common application data
  // folder.
  EXPECT_EQ(r.out, messages + PrintedConfig(dir, appData + "/a=b.txt", -7, 12, "false", processes,
                                            "VM"));
}

// Validation goes on after the first bad entry and names both in one run, then ends without
// printing the configuration. A negative delay_interval is refused, whereas the test above has a
// negative num_captures accepted.
TEST(NvPerfCommandLine, InvalidOutputPathAndNegativeIntervalFailValidation) {
  const std::string dir = perftest::MakeProgramFolder(
      "output_file_test_automation=/nonexistent-folder/x.log\n"
      "output_app_names=names.txt\n"
      "delay_interval=-1\n");
  perftest::Ran r = perftest::Run(dir, {"-p"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Invalid path ('/nonexistent-folder/x.log'), file error = 2\n"
            "Config validation error, entry = 'output_file_test_automation'\n"
            "Config validation error, entry = 'delay_interval'\n"
            "Terminating because of invalid config\n");
}

// The steps build on one another: install, check the registry value and the autostart entry,
// remove both, then remove again when nothing is left.
TEST(NvPerfCommandLine, InstallAndUninstallTheLoginStart) {
  const std::string dir = perftest::MakeProgramFolder("output_app_names=names.txt\n");
  const std::string program = dir + "/nvperf";
  perftest::Ran r = perftest::Run(dir, {"--install"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Installing...\n"
                   "Attempting to install nvperf to start on boot...\n"
                   "Found path to this executable: " + program + "\n"
                   "Setting registry value to run at startup.\n"
                   "Succeeded.\n");
  // The key is opened once, for reading, and the same handle serves the check after the removal.
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Open(plat::RegRoot::LocalMachine,
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                               plat::kKeyQueryValue, key),
            plat::kSuccess);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValue("NVPerf", &type, &data), plat::kSuccess);
  EXPECT_EQ(type, plat::kRegSz);
  // The string is read up to its zero byte, so the stored data has to include the terminator. The
  // quotes keep a path with blanks in one piece.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), "\"" + program + "\"");
  const std::string entry = nvtest::ReadFile(plat::Autostart::MachineEntryPath("NVPerf"));
  // The line feeds on both sides make this match a whole line, not a part of one.
  EXPECT_NE(entry.find("\nExec=\"" + program + "\"\n"), std::string::npos) << entry;

  r = perftest::Run(dir, {"-u"});
  EXPECT_EQ(r.out, "Uninstalling...\n"
                   "Attempting to remove nvperf start on boot...\n"
                   "Deleting registry value.\n"
                   "Succeeded.\n");
  EXPECT_EQ(key.QueryValue("NVPerf", &type, &data), plat::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(plat::Autostart::MachineEntryPath("NVPerf")));
  // The second removal finds no value: it prints the same first lines but must end with the
  // failure.
  r = perftest::Run(dir, {"-uninstall"});
  EXPECT_EQ(r.out, "Uninstalling...\n"
                   "Attempting to remove nvperf start on boot...\n"
                   "Deleting registry value.\n"
                   "Failed to delete registry value.\n");
}

}  // namespace

// The single-instance guard's lock cannot be made while another user's
// object folder, which root may not clear, blocks the machine folder: nvperf
// says so once at the start, naming the folder, whose it is and what to do.
TEST(NvPerfCommandLine, AGuardThatCannotBeMadeIsSaidOnceAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  const std::string prog = perftest::MakeProgramFolder("");
  const std::string home = nvtest::MakeTempDir("root-home");
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  const nvtest::BlockedMachineEntry blocked("lock");
  ASSERT_TRUE(blocked.Ok());
  std::string err;
  // A missing guard does not stop the program, so the exit code is still 0.
  EXPECT_EQ(nvtest::RunProgramStderr(prog + "/nvperf", {"-p"}, &err), 0);
  // Its first line; what follows is the configuration, judged on this
  // machine's own folders.
  const std::string said =
      "nvperf: running without the single-instance guard: the machine runtime folder's entry "
      "/run/norvane/lock, of nobody (uid 65534), holds what root may not remove: make "
      "/run/norvane/lock root's, or remove it\n";
  EXPECT_EQ(err.rfind(said, 0), 0u) << err;
  // Searching from the end of the first message shows that the guard is not mentioned again later.
  EXPECT_EQ(err.find("single-instance guard", said.size()), std::string::npos) << err;
}
