// nvdiag: the stand-in for the outside diagnostics collector. It works in
// "q<pid>" in the temporary folder, copies a few system facts there and
// writes "nvdiag.tar.gz" (mode 0600) into the "/o=" folder, which it reaches
// through another user's link only where that user owns what it leads to. Its command line
// is "/s" and "/o=FOLDER"; no arguments or any other argument is refused. Help
// it cannot write is said, with why, and ends it with 1.
//
// For tests of its callers, NVDIAG_TEST_MODE makes it "fail" (exit 3, no
// archive), "hang" (keep running once the work folder exists) or "children"
// (hang with two child processes) or "noarchive" (exit 0 without writing the
// archive); NVDIAG_TEST_GATE=<path> makes it wait for
// "<path>.1" before making the work folder and for "<path>.2" before packing;
// NVDIAG_TEST_PIDS=<file> receives its own and its children's ids.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/RootedFolder.h"
#include "platform/StandardOutput.h"
#include "platform/UnnamedFile.h"
#include "platform/Utf.h"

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

void copyFact(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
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
    std::ofstream pids(env("NVDIAG_TEST_PIDS") + ".tmp");
    pids << ::getpid() << "\n";
    for (const auto& c : children) pids << c.Pid() << "\n";
    pids.close();
    fs::rename(env("NVDIAG_TEST_PIDS") + ".tmp", env("NVDIAG_TEST_PIDS"));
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
  const std::string name = "q" + std::to_string(::getpid());
  const std::string work = tmp + "/" + name;
  if (::mkdir(work.c_str(), 0700) != 0)
    return Fail("cannot make the work folder " + work + ": " + std::strerror(errno));
  if (mode == "hang" || mode == "children") sleepLong();

  for (const char* fact : {"/proc/version", "/proc/meminfo", "/proc/cpuinfo", "/etc/os-release"})
    copyFact(fact, work + "/" + fs::path(fact).filename().string() + ".txt");
  if (!gate.empty()) waitForGate(gate + ".2");
  if (mode == "noarchive") return 0;

  // The archive is owner-only before anything is written into it, and is
  // written without a name in the folder opened above: it takes its name
  // (replacing an older archive, or whatever stands under the name, never
  // following it) only once whole and flushed.
  const std::string archive = output + "/nvdiag.tar.gz";
  std::error_code ec;
  plat::UnnamedFile packed(outputFolder.Get(), 0600, ".nvdiag-");
  if (!packed.Opened()) {
    const std::string why = "cannot write " + archive + ": " + std::strerror(errno);
    fs::remove_all(work, ec);
    return Fail(why);
  }
  ::fchmod(packed.Fd(), 0600);
  // tar writes into that very file through our descriptor's name.
  const std::string into = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(packed.Fd());
  plat::Process tar;
  int code = -1;
  if (plat::Process::Start({"tar", "-czf", into, "-C", tmp, name}, plat::StartOptions{}, tar) != plat::kSuccess ||
      tar.Wait(600000, &code) != plat::kSuccess || code != 0) {
    fs::remove_all(work, ec);
    return Fail("packing " + work + " with tar failed (exit code " + std::to_string(code) + ")");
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
