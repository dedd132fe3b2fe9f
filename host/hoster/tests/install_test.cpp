// Installing and removing the host's service where it cannot be done: the
// host says why in one line on standard error, with the system's reason, and
// ends with its failure code; the unit folder holds what it held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "host/hoster/ServiceInstall.h"
#include "platform/Service.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace {

const std::string kHost = std::string(NV_BIN_DIR) + "/nvhoster32";

std::string Unit() { return plat::Service::UnitFolder() + "/nvhoster.service"; }

// The host's line for a failure, up to the log it names.
std::string Line(const std::string& why, int code) {
  return "nvhoster32: " + why + " (exit code " + std::to_string(code) + "); log: ";
}

// What a run left: its code and error, then the unit folder's files.
struct Left {
  int code = -1;
  std::string err;
  std::string files;
};

std::string Files(const std::string& folder) {
  std::string text;
  for (const auto& [name, bytes] : nvtest::Snapshot(folder)) text += name + "(" + std::to_string(bytes.size()) + ") ";
  return text;
}

// Runs the host with `option` on a unit folder that is full, holding the
// unit first when `unitThere`.
Left OnAFullDisk(const std::string& option, bool unitThere) {
  const std::string folder = plat::Service::UnitFolder();
  std::filesystem::create_directories(folder);
  const nvtest::ChildReport child = nvtest::InChild(true, folder, 64 << 10, [&](int fd) {
    if (unitThere && !nvtest::WriteFile(Unit(), "[Unit]\n")) return 120;
    if (!nvtest::FillUp(folder)) return 121;
    std::string err;
    const int code = nvtest::RunProgramStderr(kHost, {option}, &err);
    ::unlink((folder + "/.filler").c_str());
    return nvtest::HandBack(fd, std::to_string(code) + "\n" + Files(folder) + "\n" + err) ? 0 : 122;
  });
  Left left;
  if (child.code != 0) return left;
  std::istringstream in(child.text);
  std::string code;
  std::getline(in, code);
  left.code = std::stoi(code);
  std::getline(in, left.files);
  std::getline(in, left.err, '\0');
  return left;
}

}  // namespace

TEST(ServiceInstall, AFullUnitFolderIsSaidWithTheSystemsReason) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  Left left = OnAFullDisk("-install", false);
  EXPECT_EQ(left.code, 2);
  EXPECT_EQ(left.err.rfind(Line("cannot write the unit " + Unit() +
                                    ": No space left on device; the service nvhoster was not installed",
                                2),
                           0),
            0u)
      << left.err;
  EXPECT_EQ(std::count(left.err.begin(), left.err.end(), '\n'), 1) << left.err;
  EXPECT_EQ(left.files, "") << "nothing is left in the unit folder";
  // Removing needs no room: done, and nothing said.
  left = OnAFullDisk("-uninstall", true);
  EXPECT_EQ(left.code, 0);
  EXPECT_EQ(left.err, "");
  EXPECT_EQ(left.files, "");
}

TEST(ServiceInstall, AUnitThatIsThereOrIsMissingIsSaid) {
  ASSERT_EQ(nvtest::RunProgram(kHost, {"-install"}), 0);
  const std::string unit = nvtest::ReadFile(Unit());
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(kHost, {"-install", "-pointappfamily:300"}, &err), 2);
  EXPECT_EQ(err.rfind(Line("the service nvhoster is installed already (its unit " + Unit() +
                               " is there); remove it first with -uninstall",
                           2),
                      0),
            0u)
      << err;
  EXPECT_EQ(nvtest::ReadFile(Unit()), unit);
  EXPECT_EQ(nvtest::RunProgramStderr(kHost, {"-uninstall"}, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(nvtest::RunProgramStderr(kHost, {"-uninstall"}, &err), 2);
  EXPECT_EQ(err.rfind(Line("the service nvhoster is not installed (no unit " + Unit() + ")", 2), 0), 0u) << err;
}

// A flush of the unit that fails: not installed, nothing left, and why.
TEST(ServiceInstall, AFailedFlushLeavesNoUnitAndSaysWhy) {
  const std::string folder = plat::Service::UnitFolder();
  std::filesystem::create_directories(folder);
  const std::string before = Files(folder);
  std::string why;
  {
    nvtest::FaultyFileSystem faults;
    faults.FailFsync();
    EXPECT_EQ(ServiceInstall::installService({"-install"}, "nvhoster", &why), 2);
  }
  EXPECT_EQ(why, "cannot write the unit " + Unit() + ": Input/output error; the service nvhoster was not installed");
  EXPECT_EQ(Files(folder), before);
}

// A unit folder that is a file fails the install (1), and a unit that cannot
// be removed (a folder under its name) fails the removal (3): each says why
// in its line, with the system's reason, and leaves what stood there.
TEST(ServiceInstall, AUnitFolderThatIsAFileOrAUnitThatCannotGoIsSaid) {
  const std::string folder = plat::Service::UnitFolder();
  struct Row {
    const char* option;
    std::string put;  // made a file when it ends the folder, else a folder
    int code;
    std::string says;
  };
  const Row rows[] = {
      {"-install", folder, 1,
       "cannot use the unit folder " + folder + ": Not a directory; the service nvhoster was not installed"},
      {"-uninstall", Unit(), 3,
       "cannot remove the unit " + Unit() + ": Is a directory; the service nvhoster stays installed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    std::filesystem::remove_all(folder);
    if (row.put == folder) {
      ASSERT_TRUE(nvtest::WriteFile(folder, "a file\n"));
    } else {
      ASSERT_TRUE(std::filesystem::create_directories(row.put));
    }
    std::string err;
    EXPECT_EQ(nvtest::RunProgramStderr(kHost, {row.option}, &err), row.code) << err;
    EXPECT_EQ(err.rfind(Line(row.says, row.code), 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (row.put == folder)
      EXPECT_EQ(nvtest::ReadFile(folder), "a file\n");
    else
      EXPECT_TRUE(std::filesystem::is_directory(row.put));
  }
  std::filesystem::remove_all(folder);
}
