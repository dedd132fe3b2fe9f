// The collector's side of the support tool: where it is found, the work
// folder, folder sizes, the progress curve and the family switch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

#include "diagnostics/diagui/DiagCollector.h"
#include "diagnostics/diagui/DiagnosticsTexts.h"
#include "diagnostics/diagui/ManualEvent.h"
#include "diagnostics/diagui/tests/DiagUiTestSupport.h"
#include "platform/Folders.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TheirLinks.h"

namespace fs = std::filesystem;
using diagui::DiagCollector;

namespace {

TEST(DiagCollector, ProgressTargetIsLinearToTwentyMegabytesThenApproachesTheEnd) {
  struct Case {
    uint64_t size;
    int position;
  } cases[] = {
      {0, 0},
      {1, 0},
      {10485760, 2500},
      {20971520, 5000},
      {41943040, 7500},
      {5368709120ull, 9980},  // above 4 GB: no wrap to a small size
      {UINT64_MAX, 10000 - 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagCollector::progressTarget(c.size), c.position) << c.size;
}

TEST(DiagCollector, FamilyIdSwitch) {
  struct Case {
    const char* line;
    int family;
  } cases[] = {
      {"nvdiagui /FAMILYID:300", 300},
      {"nvdiagui x /FAMILYID:42 y", 42},
      {"nvdiagui /familyid:300", 100},  // case-sensitive
      {"nvdiagui /FAMILYID:0", 100},
      {"nvdiagui /FAMILYID:abc", 100},
      {"nvdiagui", 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(diagui::DiagnosticsTexts::readFamilyId(QString::fromUtf8(c.line)), c.family) << c.line;
}

TEST(DiagCollector, TextsFallBackToEnglishWithoutTheFramework) {
  diagui::DiagnosticsTexts texts;
  EXPECT_FALSE(texts.bind(300));
  EXPECT_EQ(texts.text("title"), QStringLiteral("Support Tool"));
  EXPECT_EQ(texts.text("close"), QStringLiteral("&Close"));
  EXPECT_EQ(diagui::DiagnosticsTexts::variable("progress"),
            QStringLiteral("@Localization\\Diagnostics:progress"));
  const QString intro = texts.introduction();
  EXPECT_EQ(intro.count(QStringLiteral("\n\n")), 4);
  EXPECT_TRUE(intro.startsWith(QStringLiteral("This program gathers information")));
  EXPECT_TRUE(intro.endsWith(QStringLiteral("may take several minutes.")));
  EXPECT_TRUE(intro.contains(QStringLiteral("may be confidential\n\nThe information can be used")));
}

TEST(DiagCollector, CommandUsesTheInstallationFolderAndTheUsersDesktop) {
  diaguitest::CollectorSetup setup;
  diagui::CollectorCommand command;
  ASSERT_TRUE(DiagCollector::buildCollectorCommand(command));
  EXPECT_EQ(command.argv(), (std::vector<std::string>{setup.base + "/diagnostics/nvdiag", "/s",
                                                       "/o=" + setup.desktop}));

  // A registered folder that does not exist: the program's folder and "../".
  diaguitest::SetText(plat::RegRoot::LocalMachine, "Software\\Norvane\\Tidewell Agent",
                      "InstallPath", setup.base + "/missing");
  EXPECT_EQ(DiagCollector::baseFolder(), plat::Folders::ProgramFolder() + "/../");

  // No collector there: the command cannot be built.
  const std::string empty = nvtest::MakeTempDir("empty");
  diaguitest::SetText(plat::RegRoot::LocalMachine, "Software\\Norvane\\Tidewell Agent",
                      "InstallPath", empty);
  EXPECT_FALSE(DiagCollector::buildCollectorCommand(command));
}

// Without a desktop named in the registry, the user's desktop folder is made as
// the desktop would make it; the collector run by hand says which folder it lacks.
TEST(DiagCollector, MissingDesktopIsMadeOrNamed) {
  diaguitest::CollectorSetup setup;
  diaguitest::SetText(plat::RegRoot::CurrentUser,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop", "");
  std::string expected;
  ASSERT_TRUE(
      plat::Folders::ShellFolderPath(static_cast<int>(plat::ShellFolder::DesktopDirectory), expected));
  fs::remove_all(expected);
  EXPECT_EQ(DiagCollector::desktopFolder(), expected);
  EXPECT_TRUE(fs::is_directory(expected));

  const std::string missing = setup.desktop + "/gone";
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(setup.base + "/diagnostics/nvdiag", {"/s", "/o=" + missing}, &err,
                                     {"TMPDIR=" + setup.tmp}),
            1);
  EXPECT_NE(err.find(missing), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_TRUE(fs::is_empty(setup.tmp));  // no work folder left behind
}

// The archive's folder is the caller's path: another user's link on it
// (nobody's, in its folder or in a sticky folder) to root's private folder is
// refused, saying the one rule that refused it, before a work folder is made,
// and nothing is written there; nobody's
// link to its own folder and root's own link are followed. What stands under
// the archive's names in nobody's folder is replaced, never written through.
TEST(DiagCollectorLinks, TheArchiveGoesThroughAnotherUsersLinkOnlyToWhatThatUserOwns) {
  NVTEST_NEEDS_ROOT();
  diaguitest::CollectorSetup setup;
  nvtest::TheirLinks links;
  ASSERT_TRUE(links.ok);
  const std::string victim = links.rootOnly + "/victim";
  ASSERT_TRUE(nvtest::WriteFile(victim, "root's"));
  ASSERT_TRUE(nvtest::LinkAsNobody(victim, links.own + "/nvdiag.tar.gz.part"));
  ASSERT_TRUE(nvtest::LinkAsNobody(victim, links.own + "/nvdiag.tar.gz"));
  const std::vector<nvtest::TheirLinks::Case> cases = links.Cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto before = nvtest::TheirLinks::Below(links.rootOnly, "");
    std::string err;
    EXPECT_EQ(nvtest::RunProgramStderr(setup.base + "/diagnostics/nvdiag", {"/s", "/o=" + c.link}, &err,
                                       {"TMPDIR=" + setup.tmp}),
              c.followed ? 0 : 1)
        << err;
    EXPECT_TRUE(fs::is_empty(setup.tmp));  // no work folder left behind
    EXPECT_TRUE(nvtest::ReadFile(victim) == "root's") << "root's file was written through a link";
    if (!c.followed) {
      // The one rule that refused it: their link out of their reach, or in a
      // folder others may write.
      const std::string why = c.link == links.plantedSticky
                                  ? "another user's link in a folder others may write"
                                  : "another user's link to a place that user could not reach and write";
      EXPECT_NE(err.find("the folder for the archive, " + c.link +
                         ", is reached through a link that may not be followed (" + why + ")"),
                std::string::npos)
          << err;
      EXPECT_EQ(nvtest::TheirLinks::Below(links.rootOnly, ""), before);
      continue;
    }
    const std::string archive = (c.link == links.theirOwn ? links.own : links.rootOnly) + "/nvdiag.tar.gz";
    struct stat st {};
    ASSERT_EQ(::lstat(archive.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(st.st_size, 0);
  }
}

TEST(DiagCollector, WorkFolderIsTheNewestNumberedFolderMadeAfterTheStart) {
  diaguitest::CollectorSetup setup;
  fs::create_directory(setup.tmp + "/q1");
  timespec q1{};
  ASSERT_TRUE(DiagCollector::creationTime(setup.tmp + "/q1", q1));
  // A start time after q1 was made.
  timespec start{};
  ASSERT_TRUE(nvtest::WaitFor([&] {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
    return start.tv_sec > q1.tv_sec || (start.tv_sec == q1.tv_sec && start.tv_nsec > q1.tv_nsec);
  }));
  EXPECT_EQ(DiagCollector::findWorkFolder(start, nullptr), "");

  fs::create_directory(setup.tmp + "/qx");
  fs::create_directory(setup.tmp + "/q");
  nvtest::WriteFile(setup.tmp + "/q7", "a file, not a folder");
  fs::create_directory(setup.tmp + "/q20");
  EXPECT_EQ(DiagCollector::findWorkFolder(start, nullptr), setup.tmp + "/q20");

  // A later folder wins over an earlier one.
  timespec q20{};
  ASSERT_TRUE(DiagCollector::creationTime(setup.tmp + "/q20", q20));
  ASSERT_TRUE(nvtest::WaitFor([&] {
    fs::remove(setup.tmp + "/q3");
    fs::create_directory(setup.tmp + "/q3");
    timespec q3{};
    DiagCollector::creationTime(setup.tmp + "/q3", q3);
    return q3.tv_sec > q20.tv_sec || (q3.tv_sec == q20.tv_sec && q3.tv_nsec > q20.tv_nsec);
  }));
  EXPECT_EQ(DiagCollector::findWorkFolder(start, nullptr), setup.tmp + "/q3");

  diagui::ManualEvent cancel(true);
  EXPECT_EQ(DiagCollector::findWorkFolder(start, &cancel), "");
}

// In a shared temporary folder another user may make "q<pid>" first (a
// folder of theirs, or a link to root's folder): the collector passes over
// that name for a fresh "q" and number of its own, writes its archive, and
// leaves theirs and what it leads to as they were.
TEST(DiagCollector, AWorkFolderNameMadeFirstByAnotherIsPassedOver) {
  NVTEST_NEEDS_ROOT();
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "their link to root's folder" : "their folder");
    diaguitest::CollectorSetup setup;
    setup.UseGate();
    ::chmod(nvtest::PlatRoot().c_str(), 0711);
    ASSERT_EQ(::chmod(setup.tmp.c_str(), 01777), 0);
    const std::string rootOnly = nvtest::MakeTempDir("root-only");
    plat::Process collector = nvtest::StartProgram(setup.base + "/diagnostics/nvdiag", {"/s", "/o=" + setup.desktop});
    ASSERT_TRUE(nvtest::WaitFor([&] { return !setup.Pids().empty(); }));
    const std::string taken = setup.tmp + "/q" + std::to_string(setup.Pids().front());
    ASSERT_TRUE(link ? nvtest::LinkAsNobody(rootOnly, taken) : nvtest::FolderAsNobody(taken));
    setup.Open(1);
    setup.Open(2);
    int code = -1;
    ASSERT_EQ(collector.Wait(120000, &code), plat::kSuccess);
    EXPECT_EQ(code, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nvtest::kNobodyUid);
    EXPECT_EQ(S_ISLNK(st.st_mode), link);
    EXPECT_TRUE(fs::is_empty(rootOnly));
    EXPECT_EQ(nvtest::Entries(setup.tmp), std::vector<std::string>{fs::path(taken).filename().string()});
    EXPECT_GT(fs::file_size(setup.desktop + "/nvdiag.tar.gz"), 0u);
    fs::remove_all(rootOnly);
  }
}

TEST(DiagCollector, FolderSizeSumsEveryFileBelow) {
  const std::string dir = nvtest::MakeTempDir("size");
  fs::create_directories(dir + "/a/b/c");
  nvtest::WriteFile(dir + "/one", std::string(100, 'x'));
  nvtest::WriteFile(dir + "/a/two", std::string(2000, 'x'));
  nvtest::WriteFile(dir + "/a/b/c/three", std::string(30000, 'x'));
  fs::create_symlink(dir + "/a/b/c/three", dir + "/a/link");  // not followed
  EXPECT_EQ(DiagCollector::folderSize(dir, nullptr), 32100u);
  EXPECT_EQ(DiagCollector::folderSize(dir + "/missing", nullptr), 0u);
  diagui::ManualEvent cancel(true);
  EXPECT_EQ(DiagCollector::folderSize(dir, &cancel), 0u) << "a cancelled count is 0";
}

}  // namespace

namespace {

TEST(DiagCollector, ProgramWithoutCollectorEndsWithoutShowingAnything) {
  // A copy of the program with no "../diagnostics/nvdiag" beside it and no
  // installation folder registered.
  plat::RegKey::DeleteTree(plat::RegRoot::LocalMachine, "Software\\Norvane\\Tidewell Agent");
  const std::string dir = nvtest::MakeTempDir("prog") + "/bin";
  fs::create_directories(dir);
  fs::copy_file(std::string(NV_BIN_DIR) + "/nvdiagui", dir + "/nvdiagui");
  plat::Process p = nvtest::StartProgram(dir + "/nvdiagui", {"/FAMILYID:300"});
  int code = -1;
  const plat::Result waited = p.Wait(60000, &code);
  if (waited != plat::kSuccess) p.Terminate();
  ASSERT_EQ(waited, plat::kSuccess) << "it would wait in its dialog otherwise";
  EXPECT_EQ(code, 0);
}

}  // namespace
