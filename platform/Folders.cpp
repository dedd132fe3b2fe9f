/*
 * Turns shell folder ids and registry hives into path text, creating nothing and not checking that
 * a result exists. Every lookup but the program's own folder first reads PLAT_ROOT afresh, so no
 * state is kept and no order of calls is needed. With a root set, paths are built from it and the
 * user id alone. Without one, the user's paths come from HOME, the XDG variables and
 * user-dirs.dirs, and the machine's are fixed.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace plat {
namespace {

// Unset and empty variables both come back as empty text, so callers need one test; a null must
// not reach the string constructor.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The real user id, not the effective one: it names the home and the user hive below a root.
std::string Uid() { return std::to_string(::getuid()); }

std::string RealHome() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/tmp";
}

std::string XdgOr(const char* var, const char* below) {
  std::string v = Env(var);
  // A relative value is passed over like an unset one, so the result does not hang on the working
  // directory.
  return (!v.empty() && v[0] == '/') ? v : RealHome() + "/" + below;
}

// The freedesktop user folders, as "xdg-user-dir" would answer, read from the
// user's user-dirs.dirs without starting a program.
std::string XdgUserDir(const char* key, const char* fallbackName) {
  std::string home = RealHome();
  std::ifstream in(XdgOr("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    // The key must start the line, so a commented-out entry does not match.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    size_t end = v.rfind('"');
    if (end == std::string::npos) break;
    v = v.substr(0, end);
    // "$HOME" is five characters: with home /home/u, "$HOME/Musik" becomes /home/u/Musik.
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // An entry naming the home itself is refused, and the first matching line decides: a refused
    // value leads to the fallback, not to a later line.
    if (!v.empty() && v[0] == '/' && v != home && v != home + "/") return v;
    break;
  }
  return home + "/" + fallbackName;
}

std::string RootedHome(const std::string& root) { return root + "/home/" + Uid(); }

}  // namespace

std::string Folders::Root() {
  std::string r = Env("PLAT_ROOT");
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string Folders::UserHome() {
  std::string root = Root();
  return root.empty() ? RealHome() : RootedHome(root);
}

bool Folders::ShellFolderPath(int id, std::string& path) {
  const std::string root = Root();
  const bool rooted = !root.empty();
  const std::string home = UserHome();
  // Shared by AppData, Recent and Cookies, so that the last two stay below the first.
  auto appData = [&] {
    return rooted ? home + "/AppData/Roaming" : XdgOr("XDG_DATA_HOME", ".local/share");
  };
  // Any int may be cast here; an id without a case falls out of the switch, leaving `path`
  // untouched.
  switch (static_cast<ShellFolder>(id)) {
    case ShellFolder::Windows:
      path = rooted ? root + "/Windows" : "/usr";
      return true;
    case ShellFolder::ProgramFiles:
      path = rooted ? root + "/Program Files" : "/opt";
      return true;
    case ShellFolder::CommonAppData:
      path = rooted ? root + "/ProgramData" : "/var/lib/norvane/ProgramData";
      return true;
    case ShellFolder::CommonPrograms:
      path = rooted ? root + "/ProgramData/Start Menu/Programs" : "/usr/share/applications";
      return true;
    case ShellFolder::Profile:
      path = home;
      return true;
    case ShellFolder::Personal:
      path = rooted ? home + "/Documents" : XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
      return true;
    case ShellFolder::DesktopDirectory:
      path = rooted ? home + "/Desktop" : XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
      return true;
    case ShellFolder::MyPictures:
      path = rooted ? home + "/Pictures" : XdgUserDir("XDG_PICTURES_DIR", "Pictures");
      return true;
    case ShellFolder::MyMusic:
      path = rooted ? home + "/Music" : XdgUserDir("XDG_MUSIC_DIR", "Music");
      return true;
    case ShellFolder::MyVideo:
      path = rooted ? home + "/Videos" : XdgUserDir("XDG_VIDEOS_DIR", "Videos");
      return true;
    case ShellFolder::Favorites:
      path = home + "/Favorites";
      return true;
    case ShellFolder::AppData:
      path = appData();
      return true;
    case ShellFolder::LocalAppData:
      path = rooted ? home + "/AppData/Local" : XdgOr("XDG_STATE_HOME", ".local/state");
      return true;
    case ShellFolder::Recent:
      path = appData() + "/Recent";
      return true;
    case ShellFolder::Cookies:
      path = appData() + "/Cookies";
      return true;
    case ShellFolder::InternetCache:
      path = rooted ? home + "/AppData/Local/Cache" : XdgOr("XDG_CACHE_HOME", ".cache");
      return true;
  }
  return false;
}

std::string Folders::MachineRegistryPath() {
  std::string root = Root();
  return root.empty() ? "/var/lib/norvane/registry/machine.db" : root + "/registry/machine.db";
}

std::string Folders::MachineRegistryLivePath() {
  std::string root = Root();
  return root.empty() ? "/var/lib/norvane/registry/machine-live.db"
                      : root + "/registry/machine-live.db";
}

std::string Folders::UserRegistryPath() {
  std::string root = Root();
  // All users of a root share one registry folder, so the id keeps their hives apart: user 1000
  // gets user-1000.db.
  return root.empty() ? XdgOr("XDG_CONFIG_HOME", ".config") + "/norvane/registry/user.db"
                      : root + "/registry/user-" + Uid() + ".db";
}

bool Folders::MachineUnderRoot() { return !Root().empty(); }

std::string Folders::ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink writes no closing zero, so the returned length bounds the text.
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == 0 ? "/" : exe.substr(0, slash);
}

}  // namespace plat
