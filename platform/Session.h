#pragma once
// The Windows session of a process: the value of PLAT_SESSION_ID when it is set
// (tests and demos), otherwise the real user id, so that a service started as
// root by the service manager is in session 0 as on Windows. Also whether the
// session has a display for window programs.
#include <cstdint>

namespace plat {

// The session of the calling process; false when PLAT_SESSION_ID is set but is
// not a number, in which case the id is left alone.
bool ProcessSessionId(uint32_t& id);

// Whether a window program can reach a screen: DISPLAY or WAYLAND_DISPLAY is
// set, or QT_QPA_PLATFORM names a platform of its own (offscreen among them).
bool HasDisplay();

// What a window program says, in one line, when HasDisplay is false.
inline constexpr char kNoDisplayAdvice[] = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

}  // namespace plat
