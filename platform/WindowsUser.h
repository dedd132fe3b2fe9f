#pragma once
#include <string>

namespace plat {

// The user name of the process, empty when it cannot be read. It ends the mail
// agent's link name, so that each user has a link of their own.
std::string GetWindowsUserName();

}  // namespace plat
