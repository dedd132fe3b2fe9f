// Every program's writer of a file that is kept (a store's item and folder
// files, a verb's output file, the pictures, the diagnostics' archive) run
// by hand over files that are there, on a disk with no room left and under
// a limit on file sizes with SIGXFSZ ignored: the program ends with its
// failure code and says why with the system's reason, every file that was
// there is byte for byte as before, and nothing new is left beside them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test/support/FullDisk.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One writer, run by hand.
struct Row {
  const char* writer;
  // Puts the files that are there into `folder` (empty at the call).
  std::function<void(const std::string& folder)> before;
  // The command (program first), writing into `folder`; "K=V" words before
  // the program set its environment.
  std::function<std::vector<std::string>(const std::string& folder)> command;
  int code;                   // the failure code it ends with
  std::string says;           // a part of its line on standard error, before the reason
  rlim_t limit = 512;         // the limit on file sizes, below what it writes
  // Run once the disk has room again, on the files left: an empty answer
  // when they serve as before the call, else what went wrong.
  std::function<std::string(const std::string& folder)> after = nullptr;
};

enum class Way { kFullDisk, kFileSizeLimit };

struct Outcome {
  int code = -1;
  std::string err;
  bool kept = false;    // every file as before, nothing new
  std::string changed;  // what differs, where not kept
  std::string after;    // what the row's after-check found wrong
};

std::string Differences(const std::map<std::string, std::string>& was, const std::map<std::string, std::string>& is) {
  std::string text;
  for (const auto& [name, bytes] : was) {
    auto it = is.find(name);
    if (it == is.end()) text += "gone: " + name + "\n";
    else if (it->second != bytes) text += "changed: " + name + " (" + std::to_string(bytes.size()) + " -> " +
                                          std::to_string(it->second.size()) + " bytes)\n";
  }
  for (const auto& [name, bytes] : is)
    if (!was.count(name)) text += "new: " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  return text;
}

// Runs `argv` with standard error into `errPath`; in the child, `limit`
// bytes for a file when given. Its exit code, or 128 + its signal.
int Run(std::vector<std::string> argv, const std::string& errPath, rlim_t limit) {
  std::vector<std::string> env;
  while (!argv.empty() && argv.front().find('=') != std::string::npos && argv.front().front() != '/') {
    env.push_back(argv.front());
    argv.erase(argv.begin());
  }
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    for (std::string& e : env) ::putenv(e.data());
    if (limit != 0 && !nvtest::LimitFileSizes(limit)) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the row's writer over its files on a full disk or under a limit.
Outcome RunRow(const Row& row, Way way) {
  const std::string top = nvtest::MakeTempDir("full");
  const std::string folder = top + "/disk";
  fs::create_directory(folder);
  const std::string errPath = top + "/stderr";
  const std::string report = top + "/report";
  auto body = [&]() -> int {
    row.before(folder);
    const auto was = nvtest::Snapshot(folder);
    if (way == Way::kFullDisk && !nvtest::FillUp(folder)) return 120;
    const int code = Run(row.command(folder), errPath, way == Way::kFileSizeLimit ? row.limit : 0);
    ::unlink((folder + "/.filler").c_str());
    const auto is = nvtest::Snapshot(folder);
    std::ofstream out(report, std::ios::binary);
    out << code << '\n' << Differences(was, is).size() << '\n' << Differences(was, is);
    out << (row.after ? row.after(folder) : std::string());
    return out ? 0 : 121;
  };
  Outcome o;
  // Room for the files that are there and no more: the tmpfs is filled up.
  const int ran = way == Way::kFullDisk ? nvtest::InSmallTmpfs(folder, 4 << 20, body) : body();
  if (ran != 0) {
    o.changed = "the run could not be made (" + std::to_string(ran) + ")";
    return o;
  }
  std::ifstream in(report, std::ios::binary);
  size_t changedBytes = 0;
  in >> o.code >> changedBytes;
  in.get();
  o.changed.resize(changedBytes);
  in.read(o.changed.data(), static_cast<std::streamsize>(changedBytes));
  o.after.assign(std::istreambuf_iterator<char>(in), {});
  o.kept = o.changed.empty();
  o.err = nvtest::ReadFile(errPath);
  fs::remove_all(top);
  return o;
}

void Check(const std::vector<Row>& rows) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  for (const Row& row : rows) {
    for (Way way : {Way::kFullDisk, Way::kFileSizeLimit}) {
      const bool full = way == Way::kFullDisk;
      SCOPED_TRACE(std::string(row.writer) + (full ? ", on a full disk" : ", under a limit on file sizes"));
      const Outcome o = RunRow(row, way);
      EXPECT_EQ(o.code, row.code) << o.err;
      EXPECT_TRUE(o.kept) << o.changed;
      EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
      // The system's reason, in its own words or in the lower case of the verbs' lines.
      const std::string reason = full ? "o space left on device" : "ile too large";
      EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
      EXPECT_EQ(o.after, "");
    }
  }
}

const std::string kBin = NV_BIN_DIR;

// The pictures are drawn once with room, then drawn again over them.
TEST(FullDisk, ThePicturesThatWereThereStayAsTheyWere) {
  const std::vector<Row> rows = {
      {"hoardline_sample_pictures",
       [](const std::string& folder) {
         nvtest::RunProgramStderr(kBin + "/hoardline_sample_pictures", {folder}, nullptr);
       },
       [](const std::string& folder) {
         return std::vector<std::string>{kBin + "/hoardline_sample_pictures", folder};
       },
       1, "hoardline_sample_pictures: cannot write the pictures into"},
  };
  Check(rows);
}

// The collector's archive over one that was there, with its work folder on
// the full disk (the facts it copies fail, the archive goes where there is
// room) or beside it (the archive fails on the full disk, the facts under the
// limit); the export of a registry key over an export that was there; the
// records nvperf adds to the files it keeps.
TEST(FullDisk, DiagnosticsAndRegistry) {
  const std::string nvdiag = std::string(NV_DIAG_DIR) + "/nvdiag";
  // The file that was there: the archive of an earlier run.
  auto oldArchive = [](const std::string& folder) {
    nvtest::WriteFile(folder + "/nvdiag.tar.gz", std::string(3000, 'a'));
  };
  // The folder beside the disk (the test's own) keeps no work folder.
  auto noWorkFolder = [](const std::string& folder) {
    std::string left;
    for (const auto& e : fs::directory_iterator(fs::path(folder).parent_path()))
      if (e.path().filename().string().rfind('q', 0) == 0) left += "a work folder is left: " + e.path().string() + "\n";
    return left;
  };
  auto registryRoot = [](const std::string& folder) { return fs::path(folder).parent_path().string() + "/root"; };
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\Probe";
  const std::vector<Row> rows = {
      {"nvdiag, its work folder on the full disk, the archive beside it",
       [&](const std::string& folder) { oldArchive(fs::path(folder).parent_path().string()); },
       [&](const std::string& folder) {
         return std::vector<std::string>{"TMPDIR=" + folder, nvdiag, "/s",
                                         "/o=" + fs::path(folder).parent_path().string()};
       },
       1, "nvdiag: cannot write ", 512,
       [](const std::string& folder) -> std::string {
         // The folder beside has room: the archive there is the old one still.
         const std::string beside = fs::path(folder).parent_path().string();
         return nvtest::ReadFile(beside + "/nvdiag.tar.gz") == std::string(3000, 'a')
                    ? std::string()
                    : "the archive beside was replaced";
       }},
      {"nvdiag, its work folder elsewhere", oldArchive,
       [&](const std::string& folder) {
         return std::vector<std::string>{"TMPDIR=" + fs::path(folder).parent_path().string(), nvdiag, "/s",
                                         "/o=" + folder};
       },
       1, "nvdiag: cannot write ", 512, noWorkFolder},
      {"plat-reg export",
       [&](const std::string& folder) {
         // A key with more in it than the limit on file sizes lets through.
         std::string reg = "Windows Registry Editor Version 5.00\n\n[" + key + "]\n";
         for (int i = 0; i < 40; ++i) reg += "\"Value" + std::to_string(i) + "\"=\"" + std::string(30, 'v') + "\"\n";
         const std::string file = fs::path(folder).parent_path().string() + "/probe.reg";
         nvtest::WriteFile(file, reg);
         nvtest::RunProgramStderr(kBin + "/plat-reg", {"import", file}, nullptr, {"PLAT_ROOT=" + registryRoot(folder)});
         nvtest::WriteFile(folder + "/probe.reg", "an export that was there\n");
       },
       [&](const std::string& folder) {
         return std::vector<std::string>{"PLAT_ROOT=" + registryRoot(folder), kBin + "/plat-reg", "export", key,
                                         folder + "/probe.reg"};
       },
       1, "/probe.reg: cannot write: ", 512,
       [&](const std::string& folder) -> std::string {
         // With room, the same export is made over the old one.
         std::string err;
         const int code = nvtest::RunProgramStderr(kBin + "/plat-reg", {"export", key, folder + "/probe.reg"}, &err,
                                                   {"PLAT_ROOT=" + registryRoot(folder)});
         const std::string text = nvtest::ReadFile(folder + "/probe.reg");
         if (code != 0 || text.find("\"Value39\"") == std::string::npos) return "no export with room: " + err;
         return std::string();
       }},
      {"nvperf's records added to the files it keeps",
       [](const std::string& folder) {
         // The program's copy and its configuration lie beside the disk; the
         // files it adds to, a page each, are on it.
         const std::string prog = fs::path(folder).parent_path().string() + "/prog";
         fs::create_directories(prog);
         fs::copy_file(kBin + "/nvperf", prog + "/nvperf");
         nvtest::WriteFile(prog + "/nvperf_config.ini", "num_captures=1\ndelay_interval=10\n"
                                                        "write_performance_data=false\n"
                                                        "output_file_test_automation=" + folder + "/auto.log\n"
                                                        "output_app_names=" + folder + "/names.txt\n");
         nvtest::WriteFile(folder + "/auto.log", std::string(4096, 'a'));
         nvtest::WriteFile(folder + "/names.txt", std::string(4096, 'n'));
       },
       [](const std::string& folder) {
         return std::vector<std::string>{fs::path(folder).parent_path().string() + "/prog/nvperf"};
       },
       0, "nvperf: the application names file "},
  };
  Check(rows);
}

}  // namespace
