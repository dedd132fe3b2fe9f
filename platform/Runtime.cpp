#include "platform/Runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Folders.h"

namespace plat {
namespace {

// A folder every user may create objects in (sticky, like /tmp). mkdir's mode is
// cut by the umask, so a folder we create gets its mode set explicitly.
bool MakeSharedFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 01777) == 0) return ::chmod(path.c_str(), 01777) == 0;
  return errno == EEXIST;
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Creates (when missing) and checks one private folder.
Result EnsurePrivateFolder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    SetError(error, "cannot create runtime folder " + path + ": " + std::strerror(err));
    return ResultFromErrno(err);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    SetError(error, "cannot inspect runtime folder " + path + ": " + std::strerror(err));
    return ResultFromErrno(err);
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, "runtime folder " + path + " is not a folder (or is a link)");
    return kAccessDenied;
  }
  if (st.st_uid != ::geteuid()) {
    SetError(error, "runtime folder " + path + " belongs to another user");
    return kAccessDenied;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    SetError(error, "runtime folder " + path + " is open to other users");
    return kAccessDenied;
  }
  return kSuccess;
}

Result EnsureParents(const std::string& path) {
  // Parents above the private folder (PLAT_ROOT, /run) are ordinary folders.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return ResultFromErrno(errno);
  }
  return kSuccess;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

Result Runtime::UserFolder(std::string& path, std::string* error) {
  std::string root = Folders::Root();
  if (!root.empty()) {
    path = root + "/run";
  } else {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    path = (xdg && xdg[0] == '/') ? std::string(xdg) + "/norvane"
                                  : "/tmp/norvane-" + std::to_string(::geteuid());
  }
  if (Result r = EnsureParents(path); r != kSuccess) {
    SetError(error, "cannot create the parents of " + path);
    return r;
  }
  return EnsurePrivateFolder(path, error);
}

Result Runtime::GlobalFolder(std::string& path, std::string* error) {
  std::string root = Folders::Root();
  if (!root.empty()) {
    std::string user;
    if (Result r = UserFolder(user, error); r != kSuccess) return r;
    path = user + "/global";
    return EnsurePrivateFolder(path, error);
  }
  path = ::geteuid() == 0 ? "/run/norvane" : "/tmp/norvane-global";
  if (!MakeSharedFolder(path)) {
    SetError(error, "cannot create global runtime folder " + path);
    return ResultFromErrno(errno);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
      ((st.st_mode & 0002) && !(st.st_mode & S_ISVTX))) {
    SetError(error, "global runtime folder " + path + " is not safe");
    return kAccessDenied;
  }
  return kSuccess;
}

Result Runtime::UserSubFolder(std::string_view kind, std::string& path, std::string* error) {
  std::string base;
  if (Result r = UserFolder(base, error); r != kSuccess) return r;
  path = base + "/" + std::string(kind);
  return EnsurePrivateFolder(path, error);
}

bool Runtime::FileNameOf(std::string_view name, std::string& fileName, std::string* error) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) {
    SetError(error, "invalid object name \"" + std::string(name) + "\"");
    return false;
  }
  fileName.clear();
  for (char c : name) {
    if (c == '/' || c == '\0') {
      SetError(error, "invalid object name \"" + std::string(name) +
                          "\": it holds a \"/\" or a zero byte");
      return false;
    }
    if (c == '\\')
      fileName += "%5C";
    else if (c == '%')
      fileName += "%25";
    else
      fileName += c;
  }
  return true;
}

Result Runtime::ObjectPath(std::string_view kind, std::string_view name, std::string& path,
                           std::string* error) {
  bool global = false;
  if (StartsWithNoCase(name, "Global\\")) {
    global = true;
    name.remove_prefix(7);
  } else if (StartsWithNoCase(name, "Local\\")) {
    name.remove_prefix(6);
  }
  std::string file;
  if (!FileNameOf(name, file, error)) return kInvalidName;
  std::string base;
  Result r = global ? GlobalFolder(base, error) : UserFolder(base, error);
  if (r != kSuccess) return r;
  std::string folder = base + "/" + std::string(kind);
  if (global) {
    if (!MakeSharedFolder(folder)) return ResultFromErrno(errno);
  } else if ((r = EnsurePrivateFolder(folder, error)) != kSuccess) {
    return r;
  }
  path = folder + "/" + file;
  return kSuccess;
}

}  // namespace plat
