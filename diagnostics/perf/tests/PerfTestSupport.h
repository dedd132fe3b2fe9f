#pragma once
// Runs copies of nvperf in folders of their own (the configuration file lies
// beside the program) and captures what they print.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test/support/TestSupport.h"

extern char** environ;

namespace perftest {

// A fresh folder holding a copy of nvperf and, when given, its configuration.
// A test that must tell its own program from copies run by tests beside it
// gives the copy a name of its own.
inline std::string MakeProgramFolder(const std::string& configText, bool writeConfig = true,
                                     const std::string& program = "nvperf") {
  std::string dir = nvtest::MakeTempDir("perf");
  std::filesystem::copy_file(std::string(NV_BIN_DIR) + "/nvperf", dir + "/" + program);
  if (writeConfig) nvtest::WriteFile(dir + "/nvperf_config.ini", configText);
  return dir;
}

struct Started {
  pid_t pid = -1;
  std::string outFile;
};

inline Started Start(const std::string& dir, const std::vector<std::string>& args,
                     const std::string& outName = "stdout.txt",
                     const std::string& program = "nvperf") {
  Started s;
  s.outFile = dir + "/" + outName;
  std::vector<std::string> all{dir + "/" + program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, s.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string errFile = s.outFile + ".err";
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

inline int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Ran {
  int code = -1;
  std::string out;
  std::string err;  // standard error, beside the output as "<outName>.err"
};

inline Ran Run(const std::string& dir, const std::vector<std::string>& args,
               const std::string& outName = "stdout.txt", const std::string& program = "nvperf") {
  Started s = Start(dir, args, outName, program);
  Ran r;
  if (s.pid < 0) return r;
  r.code = Wait(s.pid);
  r.out = nvtest::ReadFile(s.outFile);
  r.err = nvtest::ReadFile(s.outFile + ".err");
  return r;
}

inline const char* kUsage =
    "Usage:\n"
    "[-h]/[--help]      : print help\n"
    "[-v]/[--verbose]   : set output to verbose\n"
    "[-p]/[--print]     : print config and exit\n"
    "[-i]/[--install]   : install this program to run at login\n"
    "[-u]/[--uninstall] : stop this program from running at login\n"
    "\n";

}  // namespace perftest
