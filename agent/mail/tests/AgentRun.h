#pragma once
// The one-shot verbs of the test build of the agent run as a person runs
// them, as root, over the sample stores or over a copy of them that belongs
// to the second user "nobody". Header-only: only the process tests take it in.
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "MailTestSupport.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "TheirLinks.h"

namespace mailtest {

// A user without an entry on the machine: neither root nor nobody.
inline constexpr uid_t kThirdUid = 4242;

// What a verb ended with: its exit code (255 for -1; -1 when it ended by a
// signal or never ended) and what it said on standard error.
struct VerbEnd {
  int code = -1;
  std::string said;
};

// The agent program KWMailAgent64 in a folder of its own, with the
// configuration an installed agent has.
class InstalledAgent {
 public:
  InstalledAgent() {
    const std::string dir = nvtest::MakeTempDir("install");
    program_ = dir + "/KWMailAgent64";
    std::filesystem::copy_file(std::string(NV_TEST_AGENT_DIR) + "/KWMailAgent64", program_);
    nvtest::WriteFile(dir + "/CoreConf.ini",
                      R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
      {"name":"CLIENT_NAME","value":"Hoardline","description":""},
      {"name":"REDEMPTION_64_DLL","value":"Redemption.","description":""},
      {"name":"REDEMPTION_32_DLL","value":"Redemption.","description":""},
      {"name":"REDEMPTION_CLASSPREFIX","value":"Safe","description":""}])");
    nvtest::WriteFile(dir + "/options.txt", "LogLevel=5\n");
  }
  const std::string& Program() const { return program_; }

  // Runs one verb; `wrap` (a program and its arguments, as prlimit's) runs
  // the agent in its place.
  VerbEnd Verb(const std::vector<std::string>& args,
               const std::vector<std::string>& wrap = {}) const {
    std::vector<std::string> all(wrap.empty() ? wrap.begin() : wrap.begin() + 1, wrap.end());
    if (!wrap.empty()) all.push_back(program_);
    all.insert(all.end(), args.begin(), args.end());
    VerbEnd end;
    end.code = nvtest::RunProgramStderr(wrap.empty() ? program_ : wrap.front(), all, &end.said);
    return end;
  }

 private:
  std::string program_;
};

// Whether a verb said on standard error that it failed for `why` at `path`:
// a line "<verb> failed: …", naming the path and, after it, those words.
inline bool SaysFailed(const std::string& said, const std::string& verb, const std::string& path,
                       const std::string& why) {
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    const size_t failed = line.find(verb + " failed: ");
    const size_t at = failed == std::string::npos ? failed : line.find(path, failed);
    if (at != std::string::npos && line.find(why, at + path.size()) != std::string::npos)
      return true;
  }
  return false;
}

// Runs a shell command as the user `uid` (group nogroup, no other group);
// its exit code.
inline int AsUser(uid_t uid, const std::string& command) {
  return nvtest::RunProgram("/usr/bin/setpriv",
                            {"--reuid=" + std::to_string(uid), "--regid=nogroup", "--clear-groups",
                             "/bin/sh", "-c", command});
}
inline int AsNobody(const std::string& command) { return AsUser(nvtest::kNobodyUid, command); }

// Copies of the sample stores, both installed, nobody's and in folders that
// nobody reaches: the store roots, without a trailing "/".
struct NobodysStores {
  std::string outlook, oe;
  bool ok = false;
  NobodysStores() {
    for (const std::string& dir : {nvtest::PlatRoot(), nvtest::PlatRoot() + "/tmp"})
      ::chmod(dir.c_str(), 0711);
    outlook = InstallSampleStore().toStdString();
    oe = InstallSampleOEStore().toStdString();
    ok = true;
    for (const std::string& root : {outlook, oe}) {
      const std::string up = root.substr(0, root.rfind('/'));
      ok = ok && ::chmod(up.c_str(), 0711) == 0 &&
           nvtest::RunProgram("/bin/chown", {"-R", "nobody:nogroup", root}) == 0;
    }
  }
};

// A folder of the third user's (group nogroup) in a fresh folder of root's
// that all may pass through: `name` there, made with `mode`, holding a copy of
// `from` (when given), every file of it the third user's.
inline std::string ThirdUsersFolder(const std::string& name, mode_t mode,
                                    const std::string& from = {}) {
  const std::string up = nvtest::MakeTempDir("third");
  ::chmod(up.c_str(), 0755);
  const std::string dir = up + "/" + name;
  if (from.empty())
    std::filesystem::create_directory(dir);
  else
    std::filesystem::copy(from, dir, std::filesystem::copy_options::recursive);
  if (nvtest::RunProgram("/bin/chown", {"-R", std::to_string(kThirdUid) + ":nogroup", dir}) != 0 ||
      ::chmod(dir.c_str(), mode) != 0)
    return std::string();
  return dir;
}

// Puts nobody's link to `target` in place of the folder `at` of nobody's
// store (the folder goes).
inline bool NobodysLinkInPlaceOf(const std::string& at, const std::string& target) {
  return AsNobody("rm -rf '" + at + "' && ln -s '" + target + "' '" + at + "'") == 0;
}

// Whether a crash dump stands anywhere below the test's root; it is taken
// away, so that the next run is judged by its own.
inline bool TakeCrashDumps() {
  std::vector<std::filesystem::path> dumps;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           nvtest::PlatRoot(), std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == "dump.dmp") dumps.push_back(it->path());
  for (const auto& dump : dumps) std::filesystem::remove(dump, ec);
  return !dumps.empty();
}

}  // namespace mailtest
