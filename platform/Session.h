#pragma once
// The Windows session of a process: the value of PLAT_SESSION_ID when it is set
// (tests and demos), otherwise the real user id, so that a service started as
// root by the service manager is in session 0 as on Windows.
#include <cstdint>

namespace plat {

// The session of the calling process; false when PLAT_SESSION_ID is set but is
// not a number, in which case the id is left alone.
bool ProcessSessionId(uint32_t& id);

}  // namespace plat
