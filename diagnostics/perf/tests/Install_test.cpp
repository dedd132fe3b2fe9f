// The login registration (-i) where a step cannot be done: it names the step
// that failed with the system's reason, says nothing failed that did not,
// and is never ended by the signal of a limit on file sizes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "diagnostics/perf/tests/PerfTestSupport.h"
#include "platform/Autostart.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "test/support/FullDisk.h"

namespace {

// A run of `nvperf -i` in a child: its code, output and error, one field a line
// (output and error with their line ends escaped), then what `extra` found.
struct Report {
  int code = -1;
  std::string out, err, extra;
};

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  return line;
}

std::string Said(const perftest::Ran& ran, const std::string& extra) {
  return std::to_string(ran.code) + "\n" + OneLine(ran.out) + "\n" + OneLine(ran.err) + "\n" + extra;
}

Report Read(const nvtest::ChildReport& child) {
  Report report;
  std::istringstream in(child.text);
  std::string code;
  std::getline(in, code);
  report.code = code.empty() ? -1 : std::stoi(code);
  std::getline(in, report.out);
  std::getline(in, report.err);
  std::getline(in, report.extra, '\0');
  return report;
}

const std::string kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string RunValue() {
  plat::RegKey key;
  if (plat::RegKey::Open(plat::RegRoot::LocalMachine, kRunKey, plat::kKeyQueryValue, key) != plat::kSuccess)
    return "<no key>";
  std::vector<uint8_t> data;
  if (key.QueryValue("NVPerf", nullptr, &data) != plat::kSuccess) return "<no value>";
  return std::string(reinterpret_cast<const char*>(data.data()));
}

}  // namespace

// The autostart folder full: the value is set and said so, the entry that
// was there stays whole, and the entry is named with the system's reason.
TEST(NvPerfInstall, AFullAutostartFolderIsNamedAndTheValueStaysSet) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string dir = perftest::MakeProgramFolder("output_app_names=names.txt\n");
  const std::string folder = plat::Autostart::MachineFolder();
  const std::string entry = plat::Autostart::MachineEntryPath("NVPerf");
  std::filesystem::create_directories(folder);
  const nvtest::ChildReport child = nvtest::InChild(true, folder, 64 << 10, [&](int fd) {
    nvtest::WriteFile(entry, "old entry\n");
    if (!nvtest::FillUp(folder)) return 120;
    const perftest::Ran ran = perftest::Run(dir, {"-i"});
    ::unlink((folder + "/.filler").c_str());
    std::string left;
    for (const auto& [name, bytes] : nvtest::Snapshot(folder)) left += name + "=" + OneLine(bytes) + ";";
    return nvtest::HandBack(fd, Said(ran, left)) ? 0 : 121;
  });
  ASSERT_EQ(child.code, 0);
  const Report r = Read(child);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, OneLine("Installing...\n"
                           "Attempting to install nvperf to start on boot...\n"
                           "Found path to this executable: " + dir + "/nvperf\n"
                           "Setting registry value to run at startup.\n"
                           "Succeeded.\n"));
  EXPECT_EQ(r.err, OneLine("nvperf: the registry value NVPerf is set, but the autostart entry " + entry +
                           " was not written: No space left on device\n"));
  EXPECT_EQ(r.extra, "NVPerf.desktop=old entry\\n;");
  EXPECT_EQ(RunValue(), "\"" + dir + "/nvperf\"");
}

// Under a limit of one block with SIGXFSZ at its default, as `ulimit -f 1`
// leaves it: the registry refuses in words, the program ends as it does
// otherwise, and neither the hive nor the entry changed.
TEST(NvPerfInstall, UnderALimitOnFileSizesTheRegistrySaysFileTooLarge) {
  const std::string dir = perftest::MakeProgramFolder("output_app_names=names.txt\n");
  // A hive that is there, as on any machine that ran the suite.
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, "SOFTWARE\\Norvane", plat::kKeySetValue, key),
            plat::kSuccess);
  key.Close();
  const std::string hive = plat::Folders::MachineRegistryPath();
  const std::string before = nvtest::ReadFile(hive);
  const nvtest::ChildReport child = nvtest::InChild(false, "", 0, [&](int fd) {
    const rlimit limit{1024, 1024};
    if (::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 120;
    return nvtest::HandBack(fd, Said(perftest::Run(dir, {"-i"}), "")) ? 0 : 121;
  });
  ASSERT_EQ(child.code, 0);
  const Report r = Read(child);
  EXPECT_EQ(r.code, 0) << "128 + the signal that ended it, when above 128";
  EXPECT_EQ(r.out, OneLine("Installing...\n"
                           "Attempting to install nvperf to start on boot...\n"
                           "Found path to this executable: " + dir + "/nvperf\n"
                           "Failed to open registry key for writing.\n"));
  EXPECT_EQ(r.err, OneLine("nvperf: cannot open the registry key HKEY_LOCAL_MACHINE\\" + kRunKey +
                           " for writing: File too large; nothing was installed\n"));
  EXPECT_TRUE(nvtest::ReadFile(hive) == before);
  EXPECT_FALSE(std::filesystem::exists(plat::Autostart::MachineEntryPath("NVPerf")));
}
