#include "host/hoster/ServiceInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "host/hoster/HostTrace.h"
#include "platform/Service.h"
#include "platform/WholeFile.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One ExecStart word in double quotes, a quote or a backslash escaped.
std::string Quoted(const std::string& a) {
  std::string out = "\"";
  for (char c : a) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One ExecStart word: quoted when it holds a blank, a quote or a backslash.
std::string Word(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"\\'") == std::string::npos) return a;
  return Quoted(a);
}

bool UnitFolderUsable(std::string& folder) {
  folder = plat::Service::UnitFolder();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(folder.c_str(), 0755);
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

std::string ServiceInstall::unitText(const std::string& programPath,
                                     const std::vector<std::string>& arguments) {
  // The program's path always stands in quotes, as the service's binary path does.
  std::string exec = Quoted(programPath);
  bool cut = false;
  for (const std::string& a : arguments) {
    std::string lowered = Lower(a);
    if (!cut && lowered.rfind("-install", 0) == 0) {
      cut = true;
      continue;
    }
    exec += " " + Word(lowered);
  }
  return "[Unit]\nDescription=nvhoster\n\n[Service]\nType=simple\nExecStart=" + exec +
         "\n# A crashed host's launcher outlives it and restarts it.\nKillMode=process\n\n"
         "[Install]\nWantedBy=multi-user.target\n";
}

int ServiceInstall::installService(const std::vector<std::string>& arguments,
                                   const std::string& name) {
  HOST_TRACE(1, "HosterAppService::installService()\n");
  char own[4096];
  ssize_t n = ::readlink("/proc/self/exe", own, sizeof(own) - 1);
  if (n <= 0) {
    HOST_TRACE(1, "GetModuleFileName failed! error code %d\n", errno);
    return 666;
  }
  const std::string text = unitText(std::string(own, static_cast<size_t>(n)), arguments);
  HOST_TRACE(1, "exePath = %s\n", text.c_str());
  std::string folder;
  if (!UnitFolderUsable(folder)) {
    HOST_TRACE(1, "installService failed with error code %d. serviceName=%s\n", 5, name.c_str());
    return 1;
  }
  const std::string path = folder + "/" + name + ".service";
  if (::access(path.c_str(), F_OK) == 0) {
    HOST_TRACE(1, "CreateService failed with error code %d. serviceName=%s, exePath=%s\n", 1073,
               name.c_str(), text.c_str());
    return 2;
  }
  // Whole or not at all: a unit cut by a full disk never appears, and nothing
  // is left beside it.
  plat::WholeFileOptions options;
  options.mode = 0644;
  options.keepMode = false;
  options.replace = false;
  if (!plat::WriteWholeFile(path, text, options)) {
    const int error = errno;
    HOST_TRACE(1, "CreateService failed with error code %d. serviceName=%s, exePath=%s\n", error,
               name.c_str(), text.c_str());
    return 2;
  }
  HOST_TRACE(1, "Service %s installed!\n", name.c_str());
  return 0;
}

int ServiceInstall::unInstallService(const std::string& name) {
  HOST_TRACE(1, "HosterAppService::unInstallService()\n");
  std::string folder;
  if (!UnitFolderUsable(folder)) {
    HOST_TRACE(1, "Uninstallation of service failed with error code %d. serviceName=%s\n", 5,
               name.c_str());
    return 1;
  }
  const std::string path = folder + "/" + name + ".service";
  if (::access(path.c_str(), F_OK) != 0) {
    HOST_TRACE(1, "OpenService failed with error code %d. serviceName=%s\n", 1060, name.c_str());
    return 2;
  }
  if (::unlink(path.c_str()) != 0) {
    HOST_TRACE(1, "DeleteService failed with error code %d. serviceName=%s\n", errno, name.c_str());
    return 3;
  }
  HOST_TRACE(1, "Service %s removed!\n", name.c_str());
  return 0;
}
