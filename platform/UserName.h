#pragma once
// The name of the user who runs the process (GetUserName).
#include <string>

namespace plat {

// The login name of the effective user; false when it cannot be found.
bool CurrentUserName(std::string& name);

}  // namespace plat
