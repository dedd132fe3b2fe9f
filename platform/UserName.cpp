/*
 * Looks up the effective user's password entry in a buffer of the size the system suggests, or
 * 16384 bytes without a suggestion; a failure leaves `name` untouched.
 */
#include "platform/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace plat {

bool CurrentUserName(std::string& name) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
    return false;
  name = found->pw_name;
  return true;
}

}  // namespace plat
