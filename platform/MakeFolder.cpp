#include "platform/MakeFolder.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace plat {

std::string ErrnoWords(int err) {
  if (err == EACCES || err == EPERM) return "permission denied";
  if (err == ENOTDIR) return "a part of the path is not a folder";
  std::string words = std::strerror(err);
  // The system's text begins a sentence; here it follows a colon.
  if (words.size() > 1 && std::isupper(static_cast<unsigned char>(words[0])) &&
      std::islower(static_cast<unsigned char>(words[1])))
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

bool MakeFolderPath(const std::string& path, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (path.empty()) return fail("no folder named");
  // Each part of the path in turn, as far as it goes: "a", "a/b", "a/b/c".
  size_t end = path.find_first_not_of('/');
  while (end != std::string::npos) {
    end = path.find('/', end);
    const std::string part = path.substr(0, end);
    if (end != std::string::npos) end = path.find_first_not_of('/', end);
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return fail("not a folder: " + part);
    }
    if (errno != ENOENT) return fail(ErrnoWords(errno));
    if (::mkdir(part.c_str(), 0777) == 0) continue;
    const int err = errno;
    // Another process may have made it meanwhile; anything else under the
    // name (a link to nothing among them) is no folder.
    if (err == EEXIST) {
      if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return fail("not a folder: " + part);
    }
    return fail(ErrnoWords(err));
  }
  return true;  // "/" alone
}

}  // namespace plat
