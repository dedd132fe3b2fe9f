// Every writer of a whole file a person reaches, run as a second user over
// "OLD" under each of its names (an empty file for OPFN, which keeps a file
// with content), judged by one rule: the word matches the
// file. A program that says it wrote left the new file whole under each name,
// once, and nothing else; one that says it failed left "OLD" where it failed
// and nothing new beside. Run in a folder its user may write into but not
// read (a drop folder), where each ends with success, and on a device whose
// close, folder flush or file flush fails (the last before the name).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Pictures.h"
#include "StoresRegistry.h"
#include "test/support/FullDisk.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

namespace fs = std::filesystem;

namespace {

using programstest::WholePicture;
using programstest::WindowDump;

const std::string kBin = NV_BIN_DIR;
const std::string kOld = "OLD";

// Whether `bytes` is a whole gzip stream (gzip reads it to its end).
bool WholeArchive(const std::string& bytes) {
  const std::string file = nvtest::MakeTempDir("archive") + "/a.gz";
  nvtest::WriteFile(file, bytes);
  const bool whole = nvtest::RunProgram("/bin/gzip", {"-t", file}) == 0;
  fs::remove_all(fs::path(file).parent_path());
  return whole;
}

// What the second user needs: the mail stores (theirs) named in their
// registry, the agent beside its configuration, a folder of their own for
// the collector's work and the dump the picture script reads.
class Users {
 public:
  Users() {
    ::chmod(nvtest::PlatRoot().c_str(), 0711);
    const std::string home = nvtest::PlatRoot() + "/home/" + std::to_string(nvtest::kNobodyUid);
    fs::create_directories(home);
    ::chmod((nvtest::PlatRoot() + "/home").c_str(), 0755);
    ok = ::chown(home.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) == 0;
    fs::create_directories(nvtest::PlatRoot() + "/registry");
    ok = ok && ::chmod((nvtest::PlatRoot() + "/registry").c_str(), 01777) == 0;
    const std::string install = Theirs("agent");
    agent = install + "/KWMailAgent64";
    fs::copy_file(kBin + "/KWMailAgent64", agent);
    nvtest::WriteFile(install + "/CoreConf.ini", programstest::kAgentConfiguration);
    const std::string stores = Theirs("stores");
    const std::string samples = NV_SAMPLES_DIR;
    fs::copy(samples + "/mailstore", stores + "/mailstore", fs::copy_options::recursive);
    fs::copy(samples + "/oestore", stores + "/oestore", fs::copy_options::recursive);
    dump = stores + "/screen.xwd";
    nvtest::WriteFile(dump, WindowDump(32, 32));
    work = Theirs("work");
    GiveAway(install);
    GiveAway(stores);
    const std::string reg = stores + "/stores.reg";
    nvtest::WriteFile(reg, programstest::StoresRegistry(stores + "/mailstore", stores + "/oestore"));
    GiveAway(reg);
    std::string err;
    ok = ok && AsNobody({kBin + "/plat-reg", "import", reg}, {}, &err) == 0;
    EXPECT_TRUE(ok) << err;
  }

  // A program run as nobody with `env` ("K=V") set: its exit code.
  static int AsNobody(const std::vector<std::string>& command, const std::vector<std::string>& env,
                      std::string* err) {
    std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env"};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), command.begin(), command.end());
    return nvtest::RunProgramStderr("/usr/bin/setpriv", args, err);
  }

  // A fresh folder of nobody's, mode 0755.
  static std::string Theirs(const std::string& hint) {
    const std::string dir = nvtest::MakeTempDir(hint);
    ::chmod(dir.c_str(), 0755);
    GiveAway(dir);
    return dir;
  }
  static void GiveAway(const std::string& path) {
    ::lchown(path.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid);
    if (fs::is_directory(fs::symlink_status(path)))
      for (const auto& e : fs::recursive_directory_iterator(path))
        ::lchown(e.path().c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid);
  }

  bool ok = false;
  std::string agent, dump, work;
};

// One writer: its command into `folder`, the names it writes there, its
// success and failure codes, and what a whole new file under a name is.
struct Row {
  const char* writer;
  std::function<std::vector<std::string>(const std::string& folder)> command;
  std::vector<std::string> names;
  int success;
  int failure;
  std::function<bool(const std::string& name, const std::string& bytes)> whole;
  // What stands under each name before: a file the writer replaces.
  std::string old = kOld;
};

enum class Way { kDropFolder, kFailedClose, kFailedFolderFlush, kFailedFileFlush };

const char* Named(Way way) {
  switch (way) {
    case Way::kDropFolder: return "in a folder its user may write into but not read";
    case Way::kFailedClose: return "with a failed close";
    case Way::kFailedFolderFlush: return "with a failed folder flush";
    case Way::kFailedFileFlush: return "with a failed flush of the file";
  }
  return "";
}

struct Outcome {
  int code = -1;
  std::string err;
  std::string wrong;  // where the word and the files do not match
};

Outcome RunRow(const Users& setup, const Row& row, Way way) {
  const std::string folder = Users::Theirs("out");
  for (const std::string& name : row.names) nvtest::WriteFile(folder + "/" + name, row.old);
  Users::GiveAway(folder);
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + setup.work};
  if (way == Way::kDropFolder) {
    ::chmod(folder.c_str(), 0333);
  } else {
    env.push_back(std::string("LD_PRELOAD=") + NV_FAILING_DEVICE);
    env.push_back("NV_FAILING_FOLDER=" + fs::canonical(folder).string());
    env.push_back(std::string("NV_FAILING_STEP=") +
                  (way == Way::kFailedClose ? "close" : way == Way::kFailedFolderFlush ? "folderflush" : "fileflush"));
  }
  Outcome o;
  o.code = Users::AsNobody(row.command(folder), env, &o.err);
  ::chmod(folder.c_str(), 0755);
  auto files = nvtest::Snapshot(folder);
  const bool said = o.code == row.success;
  if (!said && o.code != row.failure) o.wrong += "ended with " + std::to_string(o.code) + "\n";
  size_t old = 0;
  for (const std::string& name : row.names) {
    const auto it = files.find(name);
    if (it == files.end()) {
      o.wrong += name + " is gone\n";
      continue;
    }
    if (it->second == row.old) {
      ++old;
      if (said) o.wrong += "said written, but " + name + " holds the old file\n";
    } else if (!row.whole(name, it->second)) {
      o.wrong += name + " holds neither the old file nor a whole new one\n";
    }
    files.erase(it);
  }
  if (!said && old == 0) o.wrong += "said failed, but every name holds a new file\n";
  for (const auto& [name, bytes] : files) o.wrong += "new beside: " + name + "\n";
  fs::remove_all(folder);
  // The collector's work folder goes with its run.
  for (const std::string& name : nvtest::Entries(setup.work))
    if (name.rfind('q', 0) == 0) o.wrong += "a work folder is left: " + name + "\n";
  return o;
}

TEST(WordMatchesFile, EveryWriterInADropFolderAndOnAFailingDevice) {
  NVTEST_NEEDS_ROOT();
  const Users setup;
  ASSERT_TRUE(setup.ok);
  const std::string agent = setup.agent;
  // A clean run of each command, into a folder of theirs, is what a whole new
  // file holds where the output is the same from run to run.
  std::map<std::string, std::string> reference;
  auto same = [&reference](const std::string& name, const std::string& bytes) {
    return reference.count(name) && reference.at(name) == bytes;
  };
  auto picture = [](const std::string&, const std::string& bytes) { return WholePicture(bytes); };
  auto names = [&setup](const std::string& program) {
    const std::string folder = Users::Theirs("names");
    Users::AsNobody({kBin + "/" + program, folder}, {"QT_QPA_PLATFORM=offscreen"}, nullptr);
    std::vector<std::string> pictures = nvtest::Entries(folder);
    fs::remove_all(folder);
    return pictures;
  };
  const std::string xwd2png = std::string(NV_SAMPLES_DIR) + "/hoardline/xwd2png.py";
  const std::vector<Row> rows = {
      {"S", [&](const std::string& f) { return std::vector<std::string>{agent, "S", "1", "2147483648", f + "/s.eml"}; },
       {"s.eml"}, 1, 255, same},
      // A file with content under its name is kept as it is: an empty one is replaced.
      {"OPFN", [&](const std::string& f) { return std::vector<std::string>{agent, "OPFN", f + "/names.txt"}; },
       {"names.txt"}, 1, 255, same, ""},
      {"OSM",
       [&](const std::string& f) {
         return std::vector<std::string>{agent, "OSM", "Personal Folders\\Inbox", "2", f + "/m.eml"};
       },
       {"m.eml"}, 1, 255, same},
      {"OSUC", [&](const std::string& f) { return std::vector<std::string>{agent, "OSUC", "1", f + "/c.contact"}; },
       {"c.contact"}, 1, 255, same},
      {"plat-reg export",
       [](const std::string& f) {
         return std::vector<std::string>{kBin + "/plat-reg", "export", "HKEY_CURRENT_USER\\Software\\Norvane\\MailStore",
                                         f + "/x.reg"};
       },
       {"x.reg"}, 0, 1, same},
      {"nvdiag /s /o=",
       [](const std::string& f) { return std::vector<std::string>{std::string(NV_DIAG_DIR) + "/nvdiag", "/s", "/o=" + f}; },
       {"nvdiag.tar.gz"}, 0, 1, [](const std::string&, const std::string& bytes) { return WholeArchive(bytes); }},
      {"hoardline_sample_pictures",
       [](const std::string& f) { return std::vector<std::string>{kBin + "/hoardline_sample_pictures", f}; },
       names("hoardline_sample_pictures"), 0, 1, picture},
      {"widgets_gallery", [](const std::string& f) { return std::vector<std::string>{kBin + "/widgets_gallery", f}; },
       names("widgets_gallery"), 0, 1, picture},
      {"xwd2png.py",
       [&](const std::string& f) {
         return std::vector<std::string>{"/usr/bin/python3", xwd2png, setup.dump, f + "/screen.png"};
       },
       {"screen.png"}, 0, 1, picture},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.writer);
    ASSERT_FALSE(row.names.empty());
    // The reference: the same command with nothing in its way.
    const std::string clean = Users::Theirs("clean");
    std::string err;
    ASSERT_EQ(Users::AsNobody(row.command(clean), {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + setup.work}, &err),
              row.success)
        << err;
    for (const std::string& name : row.names) reference[name] = nvtest::ReadFile(clean + "/" + name);
    fs::remove_all(clean);
    for (const Way way : {Way::kDropFolder, Way::kFailedClose, Way::kFailedFolderFlush, Way::kFailedFileFlush}) {
      SCOPED_TRACE(Named(way));
      const Outcome o = RunRow(setup, row, way);
      EXPECT_EQ(o.wrong, "") << o.err;
      // A drop folder keeps no writer from its work; a flush of the file
      // that fails comes before the name, and keeps the old file.
      if (way == Way::kDropFolder) {
        EXPECT_EQ(o.code, row.success) << o.err;
      }
      if (way == Way::kFailedFileFlush) {
        EXPECT_EQ(o.code, row.failure) << o.err;
      }
      // A verb whose file stood whole says so in its words.
      if (way == Way::kFailedFileFlush && row.failure == 255) {
        EXPECT_NE(o.err.find(" stays as it was"), std::string::npos) << o.err;
      }
    }
  }
}

// The picture script's hidden name tells its maker, as the programs' do: the
// next run clears a name whose maker is gone (a killed run's), and leaves the
// name of a maker that lives, and a file that is not its own.
TEST(WordMatchesFile, ThePictureScriptClearsWhatAKilledRunLeft) {
  const std::string folder = nvtest::MakeTempDir("killed");
  nvtest::WriteFile(folder + "/screen.xwd", WindowDump(8, 8));
  // A process id no process has now: a child's, once it ended.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  std::string stat = nvtest::ReadFile("/proc/self/stat");
  stat = stat.substr(stat.rfind(')') + 2);
  for (int field = 3; field < 22; ++field) stat = stat.substr(stat.find(' ') + 1);
  const std::string ownStart = stat.substr(0, stat.find(' '));
  const std::string left = ".kwsaved-" + std::to_string(gone) + "-4242-17";
  const std::string living = ".kwsaved-" + std::to_string(::getpid()) + "-" + ownStart + "-3";
  for (const std::string& name : {left, living, std::string(".kwsaved-notours")}) nvtest::WriteFile(folder + "/" + name, "part");
  std::string err;
  ASSERT_EQ(nvtest::RunProgramStderr("/usr/bin/python3", {std::string(NV_SAMPLES_DIR) + "/hoardline/xwd2png.py",
                                                          folder + "/screen.xwd", folder + "/screen.png"},
                                     &err),
            0)
      << err;
  EXPECT_EQ(nvtest::Entries(folder),
            (std::vector<std::string>{".kwsaved-" + std::to_string(::getpid()) + "-" + ownStart + "-3", ".kwsaved-notours",
                                      "screen.png", "screen.xwd"}));
  EXPECT_TRUE(WholePicture(nvtest::ReadFile(folder + "/screen.png")));
  fs::remove_all(folder);
}

}  // namespace
