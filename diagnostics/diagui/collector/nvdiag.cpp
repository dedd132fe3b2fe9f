// nvdiag: the stand-in for the outside diagnostics collector. It works in
// "q<pid>" in the temporary folder (another number after it when that name
// is taken), copies a few system facts there and
// writes "nvdiag.tar.gz" (mode 0600) into the "/o=" folder, which it reaches
// through another user's link only where that user owns what it leads to. Its command line
// is "/s" and "/o=FOLDER"; no arguments or any other argument is refused. Help
// it cannot write is said, with why, and ends it with 1. So is a fact or an
// archive it cannot write whole (a full disk, a limit on file sizes): the
// archive that was there stays as it was, and no work folder is left.
//
// For tests of its callers, NVDIAG_TEST_MODE makes it "fail" (exit 3, no
// archive), "hang" (keep running once the work folder exists) or "children"
// (hang with two child processes) or "noarchive" (exit 0 without writing the
// archive); NVDIAG_TEST_GATE=<path> makes it wait for
// "<path>.1" before making the work folder and for "<path>.2" before packing;
// NVDIAG_TEST_PIDS=<file> receives its own and its children's ids.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/RootedFolder.h"
#include "platform/StandardOutput.h"
#include "platform/UnnamedFile.h"
#include "platform/Utf.h"
#include "platform/WholeFile.h"

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Waits for a file to appear, at most a minute.
void waitForGate(const std::string& path) {
  for (int i = 0; i < 6000 && ::access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void sleepLong() { std::this_thread::sleep_for(std::chrono::minutes(10)); }

// A person who runs the collector by hand reads why it failed; the names in
// the line are shown with their control characters escaped.
int Fail(const std::string& why) {
  std::fprintf(stderr, "nvdiag: %s\n", plat::Printable(why).c_str());
  return 1;
}

// Makes the work folder "q<pid>" in `tmp`, our own and new (mode 0700): a
// name another user of a shared temporary folder made first (a folder, a
// link) is passed over for "q<pid><digits>", as mkdtemp does, so that the
// folder is still "q" and a number to whoever looks for it. False with errno
// set and `name` the last name tried.
bool makeWorkFolder(const std::string& tmp, std::string& name) {
  const std::string first = "q" + std::to_string(::getpid());
  name = first;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::mkdir((tmp + "/" + name).c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    unsigned int digits = 0;
    if (::getrandom(&digits, sizeof digits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof digits))
      digits = static_cast<unsigned int>(::clock()) * 2654435761u + static_cast<unsigned int>(attempt);
    name = first + std::to_string(100000 + digits % 900000);
  }
  errno = EEXIST;
  return false;
}

// Copies a fact into the work folder; false with errno set when the copy
// cannot be written whole (a fact that cannot be read is copied empty). A
// copy past the limit on file sizes is refused before it is written, so that
// the limit's signal never ends the collector halfway.
bool copyFact(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!plat::FitsFileSizeLimit(bytes.size())) return false;
  plat::FileSystem& files = plat::Files();
  const int fd = files.Open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = plat::WriteAll(fd, bytes.data(), bytes.size());
  int error = errno;
  if (files.Close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  errno = error;
  return ok;
}

// Runs tar over the work folder with its output into `archive` through a
// pipe, every write checked, none past the limit on file sizes. Empty once
// tar ended well and its whole output was written, else why not.
std::string pack(const std::string& tmp, const std::string& name, int archive, const std::string& archivePath) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("cannot make a pipe for tar: ") + std::strerror(errno);
  plat::UniqueFd readEnd(pipeFds[0]);
  plat::StartOptions options;
  options.stdoutFd = pipeFds[1];
  plat::Process tar;
  const plat::Result started = plat::Process::Start({"tar", "-czf", "-", "-C", tmp, name}, options, tar);
  ::close(pipeFds[1]);
  if (started != plat::kSuccess) return "cannot start tar: " + plat::ResultText(started);
  std::string why;
  unsigned long long written = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot read what tar packs: ") + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    written += static_cast<unsigned long long>(n);
    if (!plat::FitsFileSizeLimit(written) || !plat::WriteAll(archive, buffer, static_cast<size_t>(n))) {
      why = "cannot write " + archivePath + ": " + std::strerror(errno);
      break;
    }
  }
  // A writer given up on: tar and its compressor end on the closed pipe.
  readEnd.Reset();
  int code = -1;
  if (tar.Wait(600000, &code) != plat::kSuccess) tar.Terminate();
  if (why.empty() && code != 0) why = "packing " + tmp + "/" + name + " with tar failed (exit code " + std::to_string(code) + ")";
  return why;
}

int Run(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") {
    sleepLong();
    return 0;
  }
  // The caller's form is "/s" and "/o=FOLDER"; anything else is a mistake of
  // a person at a shell, who learns it before anything is written.
  static const char* const kUsage = "nvdiag /s [/o=FOLDER] (the archive goes into FOLDER, else the current folder)";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "/?") == 0)) {
    plat::output::Printf("usage: %s\n", kUsage);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "nvdiag: no arguments; usage: %s\n", kUsage);
    return 2;
  }
  std::string output = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("/o=", 0) == 0 && a.size() > 3) {
      output = a.substr(3);
    } else if (a != "/s") {
      std::fprintf(stderr, "nvdiag: unknown argument \"%s\"; usage: %s\n",
                   plat::Printable(a).c_str(), kUsage);
      return 2;
    }
  }
  const std::string mode = env("NVDIAG_TEST_MODE");
  const std::string gate = env("NVDIAG_TEST_GATE");
  std::vector<plat::Process> children;
  if (mode == "children") {
    for (int i = 0; i < 2; ++i) {
      plat::Process child;
      plat::Process::Start({argv[0], "--child"}, plat::StartOptions{}, child);
      children.push_back(std::move(child));
    }
  }
  if (!env("NVDIAG_TEST_PIDS").empty()) {
    std::string pids = std::to_string(::getpid()) + "\n";
    for (const auto& c : children) pids += std::to_string(c.Pid()) + "\n";
    if (!plat::WriteWholeFile(env("NVDIAG_TEST_PIDS"), pids))
      return Fail("cannot write " + env("NVDIAG_TEST_PIDS") + ": " + std::strerror(errno));
  }
  if (mode == "fail") return 3;
  // The archive's folder is checked first, so that a run that cannot deliver
  // leaves no work folder behind. It is the caller's path: a link on it is
  // followed only where we own it or its owner could reach and write what it
  // leads to, and the archive goes into the folder so opened, never by its
  // name again.
  plat::PathWalk how = plat::PathWalk::kFound;
  plat::Refusal why = plat::Refusal::kNone;
  const plat::UniqueFd outputFolder = plat::OpenOwnedPath(output, true, how, nullptr, &why);
  if (how == plat::PathWalk::kRefused)
    return Fail("the folder for the archive, " + output + ", is reached through " +
                (why == plat::Refusal::kClimbsOut
                     ? std::string(plat::RefusalWords(why))
                     : "a link that may not be followed (" + std::string(plat::RefusalWords(why)) + ")"));
  struct stat outputStat {};
  if (!outputFolder.Valid() || ::fstat(outputFolder.Get(), &outputStat) != 0 || !S_ISDIR(outputStat.st_mode))
    return Fail("the folder for the archive, " + output + ", does not exist (give it with /o=FOLDER)");
  if (!gate.empty()) waitForGate(gate + ".1");

  const char* tmpEnv = std::getenv("TMPDIR");
  const std::string tmp = (tmpEnv && *tmpEnv) ? tmpEnv : "/tmp";
  std::string name;
  if (!makeWorkFolder(tmp, name))
    return Fail("cannot make the work folder " + tmp + "/" + name + ": " + std::strerror(errno));
  const std::string work = tmp + "/" + name;
  if (mode == "hang" || mode == "children") sleepLong();

  // A fact that cannot be copied whole ends the run: an archive without it
  // would be taken for a whole one.
  std::error_code ec;
  for (const char* fact : {"/proc/version", "/proc/meminfo", "/proc/cpuinfo", "/etc/os-release"}) {
    const std::string copy = work + "/" + fs::path(fact).filename().string() + ".txt";
    if (!copyFact(fact, copy)) {
      const std::string why = "cannot write " + copy + ": " + std::strerror(errno);
      fs::remove_all(work, ec);
      return Fail(why);
    }
  }
  if (!gate.empty()) waitForGate(gate + ".2");
  if (mode == "noarchive") return 0;

  // The archive is owner-only before anything is written into it, and is
  // written without a name in the folder opened above: it takes its name
  // (replacing an older archive, or whatever stands under the name, never
  // following it) only once whole and flushed.
  const std::string archive = output + "/nvdiag.tar.gz";
  plat::UnnamedFile packed(outputFolder.Get(), 0600, ".nvdiag-");
  if (!packed.Opened()) {
    const std::string why = "cannot write " + archive + ": " + std::strerror(errno);
    fs::remove_all(work, ec);
    return Fail(why);
  }
  ::fchmod(packed.Fd(), 0600);
  // tar's output comes through a pipe, so that a write the disk refuses is
  // ours to see, with its reason.
  const std::string packing = pack(tmp, name, packed.Fd(), archive);
  if (!packing.empty()) {
    fs::remove_all(work, ec);
    return Fail(packing);
  }
  if (plat::Files().Fsync(packed.Fd()) != 0 || !packed.Place("nvdiag.tar.gz", true)) {
    const std::string why = "cannot write " + archive + ": " + std::strerror(errno);
    fs::remove_all(work, ec);
    return Fail(why);
  }
  fs::remove_all(work, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("nvdiag", Run(argc, argv), 1); }
