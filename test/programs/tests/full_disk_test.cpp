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

// The folder holds pictures, each a whole PNG (its signature first, its end
// chunk last): what the drawing program left with room, and so what the run
// on a full disk must leave as it was.
std::string WholePictures(const std::string& folder) {
  static const std::string kStart("\x89PNG\r\n\x1a\n", 8);
  static const std::string kEnd("IEND\xae\x42\x60\x82", 8);
  std::string wrong;
  size_t pictures = 0;
  for (const auto& [name, bytes] : nvtest::Snapshot(folder)) {
    if (!name.ends_with(".png")) continue;
    ++pictures;
    if (!bytes.starts_with(kStart) || !bytes.ends_with(kEnd)) wrong += "not a whole picture: " + name + "\n";
  }
  if (pictures == 0) wrong += "no pictures\n";
  return wrong;
}

// A window dump as the X server writes it (xwd, 32 bits a pixel), of a
// picture of noise that no PNG packs below a few kilobytes.
std::string WindowDump(uint32_t width, uint32_t height) {
  const uint32_t header[25] = {100, 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32, width * 4,
                               4, 0, 0xff0000, 0xff00, 0xff, 8, 0, 256, width, height, 0, 0};
  std::string dump;
  for (uint32_t field : header)
    for (int shift = 24; shift >= 0; shift -= 8) dump += static_cast<char>((field >> shift) & 0xff);
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < width * height * 4; ++i) {
    noise = noise * 1103515245 + 12345;
    dump += static_cast<char>(noise >> 16);
  }
  return dump;
}

// The pictures are drawn once with room, then drawn again over them.
TEST(FullDisk, ThePicturesThatWereThereStayAsTheyWere) {
  const std::string xwd2png = std::string(NV_SAMPLES_DIR) + "/hoardline/xwd2png.py";
  const std::vector<Row> rows = {
      {"hoardline_sample_pictures",
       [](const std::string& folder) {
         nvtest::RunProgramStderr(kBin + "/hoardline_sample_pictures", {folder}, nullptr);
       },
       [](const std::string& folder) {
         return std::vector<std::string>{kBin + "/hoardline_sample_pictures", folder};
       },
       1, "hoardline_sample_pictures: cannot write the pictures into ", 512,
       [](const std::string& folder) { return WholePictures(folder); }},
      {"widgets_gallery",
       [](const std::string& folder) {
         nvtest::RunProgramStderr(kBin + "/widgets_gallery", {folder}, nullptr);
       },
       [](const std::string& folder) {
         return std::vector<std::string>{kBin + "/widgets_gallery", folder};
       },
       1, "widgets_gallery: cannot write the pictures into ", 512,
       [](const std::string& folder) { return WholePictures(folder); }},
      // The demo's screenshot, from the X server's dump.
      {"xwd2png.py",
       [&](const std::string& folder) {
         nvtest::WriteFile(folder + "/screen.xwd", WindowDump(64, 64));
         nvtest::RunProgramStderr("/usr/bin/env", {"python3", xwd2png, folder + "/screen.xwd", folder + "/screen.png"},
                                  nullptr);
       },
       [&](const std::string& folder) {
         return std::vector<std::string>{"/usr/bin/env", "python3", xwd2png, folder + "/screen.xwd",
                                         folder + "/screen.png"};
       },
       1, "xwd2png.py: cannot write ", 512, [](const std::string& folder) { return WholePictures(folder); }},
  };
  Check(rows);
}

}  // namespace
