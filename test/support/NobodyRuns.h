#pragma once
// A process of the second user "nobody" whose program bears a given name (a
// copy of sleep), with this test's PLAT_ROOT in its environment: what another
// user may run under the name of one of our programs. The test must run as
// root; the process is ended with the object.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "platform/Process.h"

namespace nvtest {

class NobodyRuns {
 public:
  explicit NobodyRuns(const std::string& name) {
    // nobody must reach the copy: the test's folders are root's alone.
    ::chmod(PlatRoot().c_str(), 0711);
    const std::string dir = MakeTempDir("nobody-runs");
    const std::string program = dir + "/" + name;
    std::error_code failed;
    std::filesystem::copy_file("/bin/sleep", program, failed);
    if (failed || ::chmod(dir.c_str(), 0755) != 0 || ::chmod(program.c_str(), 0755) != 0) return;
    process_ = StartProgram("/usr/bin/setpriv",
                            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program, "100000"});
    // setpriv becomes the program in the same process. The kernel shows the
    // new program's name before its environment: it counts once both are.
    runs_ = process_.IsValid() && WaitFor(
                                      [&] {
                                        return plat::Process::ExecutableName(process_.Pid()) == name &&
                                               Environment(process_.Pid()).find("PLAT_ROOT=") != std::string::npos;
                                      },
                                      60000);
  }
  ~NobodyRuns() {
    if (process_.IsValid()) process_.End(5000);
  }
  NobodyRuns(const NobodyRuns&) = delete;
  NobodyRuns& operator=(const NobodyRuns&) = delete;

  bool Runs() const { return runs_; }
  pid_t Pid() const { return process_.Pid(); }

 private:
  static std::string Environment(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  plat::Process process_;
  bool runs_ = false;
};

}  // namespace nvtest
