#pragma once
// The starter against the real stack: the host program and the framework
// registered in this case's registry (seeded through the registry tool), the
// framework's IPC server read back through the client library, and the
// starter run as a program with its standard output kept.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"
#include "platform/Process.h"
#include "product/starter/Logger.h"
#include "test/support/ProcessSupport.h"
#include "test/support/StrayProcessGuard.h"
#include "test/support/TestSupport.h"

namespace startertest {

const std::string kBin = NV_BIN_DIR;

inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

inline std::string Dword(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "dword:%08x", v);
  return b;
}

inline bool Import(const std::string& text) {
  const std::string file = nvtest::MakeTempDir("reg") + "/seed.reg";
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n" << text;
  return nvtest::RunProgram(kBin + "/plat-reg", {"import", file}) == 0;
}

struct Installation {
  int family = 300;
  uint32_t hosterId = 7;
  std::string folder = kBin;  // as registered; the host lies in it
  bool withProduct = true;    // a form whose show trigger is the starter's variable
};

// The host's plug-in "LOOM" (the framework) for the family, the framework's
// instance key, and the client library's and IPC library's paths for this
// test program, which lies outside the program folder.
inline bool Register(const Installation& in) {
  const std::string f = std::to_string(in.family);
  const std::string instance = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\" + f;
  std::ostringstream reg;
  reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Hoardline]\n\"pointappfamily\"=" << Dword(in.family) << "\n\n";
  reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\" << f << "]\n\"InstallationFolder\"=\""
      << Escaped(in.folder) << "\"\n\n";
  reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\" << f << "\\Plugins\\LOOM]\n"
      << "\"Name\"=\"LOOM\"\n\"DllName\"=\"libHelmsman.so\"\n\"HosterID\"=" << Dword(in.hosterId) << "\n"
      << "\"ConfigurationPath\"=\"" << Escaped(instance) << "\"\n\n";
  reg << "[" << instance << "]\n\"ChannelId\"=" << Dword(in.family) << "\n\"LoggingPath\"=\""
      << Escaped(nvtest::MakeTempDir("loomlogs")) << "\"\n\n";
  if (in.withProduct) {
    const std::string dir = nvtest::MakeTempDir("product");
    std::ofstream(dir + "/product.xml")
        << "<productconfiguration version=\"1.00\" pointAppFamilyId=\"" << f << "\"><group>"
        << "<ui path=\"" << NV_STARTER_DATA_DIR << "\" showTriggers=\"@Hoardline\\Triggers:show\">show.ui</ui>"
        << "</group></productconfiguration>";
    reg << "[" << instance << "\\ConfigurationFiles]\n\"product\"=\"" << Escaped(dir + "/product.xml") << "\"\n\n";
  }
  reg << "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\Delay Loading\\" << f << "]\n"
      << "\"libLoomApi.so\"=\"" << Escaped(kBin + "/libLoomApi.so") << "\"\n"
      << "\"libKELIPC.so\"=\"" << Escaped(kBin + "/libKELIPC.so") << "\"\n\n";
  return Import(reg.str());
}

struct RunResult {
  int code = -1;  // the low byte, as a parent sees it
  std::string out;
  std::string err;
};

// Runs a program with its standard output and error in files; waits for it to end.
inline RunResult RunWithOutput(const std::string& program, const std::vector<std::string>& args) {
  const std::string outFile = nvtest::MakeTempDir("out") + "/stdout";
  const std::string errFile = outFile + ".err";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  RunResult run;
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errFd, 2);
    ::execv(program.c_str(), raw.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = nvtest::ReadFile(outFile);
  run.err = nvtest::ReadFile(errFile);
  return run;
}

inline RunResult Hoardline(const std::vector<std::string>& args = {}) { return RunWithOutput(kBin + "/hoardline", args); }

// The log's lines without their time stamps; every line must end with CR LF.
inline std::vector<std::string> LogLines(bool* allCrLf = nullptr) {
  std::string text = nvtest::ReadFile(hoardline::BuildLogFilePath());
  std::vector<std::string> lines;
  bool crlf = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.empty() || line.back() != '\r') crlf = false;
    else line.pop_back();
    lines.push_back(line.size() > 24 ? line.substr(24) : line);
    at = end + 1;
  }
  if (allCrLf) *allCrLf = crlf;
  return lines;
}

inline std::vector<pid_t> Hosts() { return plat::Process::FindByName("nvhoster32"); }

inline std::string CommandLine(pid_t pid) {
  std::string raw = nvtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : raw)
    if (c == '\0') c = ' ';
  if (!raw.empty()) raw.pop_back();
  return raw;
}

// The client library in this test process, on the family's channel.
inline bool BindClient(int family) {
  if (DelayLoadResolver::Bind(family, &LoomApi_DelayLoadStubGeneric, nullptr) != 0) return false;
  LoomApi_Initialize(family);
  LoomApi_SetIpcChannelId(family);
  return true;
}

inline int TriggerValue() {
  LoomApiHandle peer = LoomApi_CreateDataPeer(nullptr, 0, -1);
  if (!peer) return -1000;
  int v = LoomApi_GetValueInt(peer, "@Hoardline\\Triggers:show", -1);
  LoomApi_DeleteDataPeer(peer);
  return v;
}

// Every widget of the framework is drawn offscreen, also when the test program runs by itself.
inline void Environment() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }

}  // namespace startertest
