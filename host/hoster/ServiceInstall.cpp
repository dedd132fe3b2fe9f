/*
 * Installs and removes the host's service by writing or deleting one unit file; neither operation
 * starts or stops the service. Both first pass UnitFolderUsable(), then look for the unit under
 * its name, and only then change anything. Every failure leaves through Failed(), which pairs the
 * numeric code with words for the caller. The unit's content comes from unitText(), which depends
 * on nothing but its parameters.
 */
#include "host/hoster/ServiceInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/hoster/HostTrace.h"
#include "platform/Service.h"
#include "platform/WholeFile.h"

namespace {

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
  // be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One ExecStart word in double quotes, a quote or a backslash escaped.
std::string Quoted(const std::string& a) {
  std::string out = "\"";
  for (char c : a) {
    // For example, a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One ExecStart word: quoted when it holds a blank, a quote or a backslash.
std::string Word(const std::string& a) {
  // An empty argument is quoted too, as it would otherwise vanish from the command line.
  if (!a.empty() && a.find_first_of(" \t\"\\'") == std::string::npos) return a;
  return Quoted(a);
}

// The unit folder, made when missing; false with the reason in `why` when it
// cannot be made, is no folder or cannot be written into.
bool UnitFolderUsable(std::string& folder, std::string& why) {
  folder = plat::Service::UnitFolder();
  struct stat st {};
  // Only a missing folder is made, and only its last level: mkdir fails when the parent is missing
  // too. The stat below looks again, so a folder just made passes the same checks as an old one.
  if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT && ::mkdir(folder.c_str(), 0755) != 0) {
    why = "cannot make the unit folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (::stat(folder.c_str(), &st) != 0) {
    why = "cannot use the unit folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    // The stat succeeded, so errno holds no reason here and ENOTDIR is named directly.
    why = "cannot use the unit folder " + folder + ": " + std::strerror(ENOTDIR);
    return false;
  }
  // Asked up front so that a folder without write permission is reported as unusable, code 1,
  // rather than as a failed write or removal.
  if (::access(folder.c_str(), W_OK) != 0) {
    why = "cannot write into the unit folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Hands a failure's words to the caller that asked for them.
int Failed(int code, std::string* why, const std::string& text) {
  if (why) *why = text;
  return code;
}

}  // namespace

std::string ServiceInstall::unitText(const std::string& programPath,
                                     const std::vector<std::string>& arguments) {
  // The program's path always stands in quotes, as the service's binary path does.
  std::string exec = Quoted(programPath);
  bool cut = false;
  for (const std::string& a : arguments) {
    std::string lowered = Lower(a);
    // Matches by prefix after lower-casing, so "-Install" and "-install:x" both count. Only the
    // first match is dropped; a later one stays in the command line.
    if (!cut && lowered.rfind("-install", 0) == 0) {
      cut = true;
      continue;
    }
    // Values are lower-cased along with their switches: "-plugin:My Tool" ends up as "-plugin:my
    // tool", in quotes because of the blank. The arguments must not include the program's path,
    // which already stands in front.
    exec += " " + Word(lowered);
  }
  return "[Unit]\nDescription=nvhoster\n\n[Service]\nType=simple\nExecStart=" + exec +
         "\n# A crashed host's launcher outlives it and restarts it.\nKillMode=process\n\n"
         "[Install]\nWantedBy=multi-user.target\n";
}

int ServiceInstall::installService(const std::vector<std::string>& arguments,
                                   const std::string& name, std::string* why) {
  HOST_TRACE(1, "HosterAppService::installService()\n");
  char own[4096];
  // readlink adds no terminating zero, so the path is built below from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", own, sizeof(own) - 1);
  if (n <= 0) {
    // A result of 0 sets no errno, so ENOENT stands in for it.
    const int error = n < 0 ? errno : ENOENT;
    HOST_TRACE(1, "GetModuleFileName failed! error code %d\n", error);
    return Failed(666, why, std::string("cannot read this program's own path: ") + std::strerror(error) +
                                "; the service " + name + " was not installed");
  }
  const std::string text = unitText(std::string(own, static_cast<size_t>(n)), arguments);
  HOST_TRACE(1, "exePath = %s\n", text.c_str());
  std::string folder, reason;
  if (!UnitFolderUsable(folder, reason)) {
    HOST_TRACE(1, "installService failed with error code %d. serviceName=%s\n", 5, name.c_str());
    return Failed(1, why, reason + "; the service " + name + " was not installed");
  }
  const std::string path = folder + "/" + name + ".service";
  // Catches the usual case early; a unit that appears between this check and the write is caught
  // by the EEXIST answer below.
  if (::access(path.c_str(), F_OK) == 0) {
    HOST_TRACE(1, "CreateService failed with error code %d. serviceName=%s, exePath=%s\n", 1073,
               name.c_str(), text.c_str());
    return Failed(2, why, "the service " + name + " is installed already (its unit " + path +
                              " is there); remove it first with -uninstall");
  }
  // Whole or not at all: a unit cut by a full disk never appears, and nothing
  // is left beside it.
  plat::WholeFileOptions options;
  options.mode = 0644;
  options.keepMode = false;
  // An existing unit is never overwritten, even if another installer creates it after the check
  // above.
  options.replace = false;
  if (!plat::WriteWholeFile(path, text, options)) {
    // Saved at once, since the trace call may change errno before the message is built.
    const int error = errno;
    HOST_TRACE(1, "CreateService failed with error code %d. serviceName=%s, exePath=%s\n", error,
               name.c_str(), text.c_str());
    // Gives the same code and words as the early check, so the caller cannot tell which of the two
    // found the unit.
    if (error == EEXIST)
      return Failed(2, why, "the service " + name + " is installed already (its unit " + path +
                                " is there); remove it first with -uninstall");
    return Failed(2, why, "cannot write the unit " + path + ": " + std::strerror(error) +
                              "; the service " + name + " was not installed");
  }
  HOST_TRACE(1, "Service %s installed!\n", name.c_str());
  return 0;
}

int ServiceInstall::unInstallService(const std::string& name, std::string* why) {
  HOST_TRACE(1, "HosterAppService::unInstallService()\n");
  std::string folder, reason;
  // The same check makes a missing folder here too, so removing a service where no unit folder
  // existed normally ends with code 2, not installed, instead of 1.
  if (!UnitFolderUsable(folder, reason)) {
    HOST_TRACE(1, "Uninstallation of service failed with error code %d. serviceName=%s\n", 5,
               name.c_str());
    return Failed(1, why, reason + "; the service " + name + " was not removed");
  }
  const std::string path = folder + "/" + name + ".service";
  if (::access(path.c_str(), F_OK) != 0) {
    const int error = errno;
    HOST_TRACE(1, "OpenService failed with error code %d. serviceName=%s\n", 1060, name.c_str());
    // Both cases return 2; only the words tell a missing unit from one that could not be looked
    // at.
    if (error == ENOENT) return Failed(2, why, "the service " + name + " is not installed (no unit " + path + ")");
    return Failed(2, why, "cannot look at the unit " + path + ": " + std::strerror(error));
  }
  if (::unlink(path.c_str()) != 0) {
    const int error = errno;
    HOST_TRACE(1, "DeleteService failed with error code %d. serviceName=%s\n", error, name.c_str());
    // The unit is still in place after this failure, so the removal can be tried again.
    return Failed(3, why, "cannot remove the unit " + path + ": " + std::strerror(error) +
                              "; the service " + name + " stays installed");
  }
  HOST_TRACE(1, "Service %s removed!\n", name.c_str());
  return 0;
}
