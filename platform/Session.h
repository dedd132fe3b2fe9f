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

// Whether a window program can reach a screen: QT_QPA_PLATFORM names a platform
// of its own (offscreen among them; "xcb" alone still needs the X server),
// WAYLAND_DISPLAY is set, or DISPLAY names an X server that takes a connection.
// The X server is tried as the toolkit would reach it (its local socket, else
// TCP port 6000 + n), bounded in time, so that a stale DISPLAY (a session that
// has gone, an ssh login without forwarding) is told apart before the toolkit
// aborts on it. An empty variable counts as unset.
bool HasDisplay();

// How long HasDisplay waits for an X server over the network to take a
// connection, in ms (3000 by default; 0 takes only what answers at once).
// Process-wide.
void SetDisplayWait(int ms);
int DisplayWait();

// What a window program says, in one line, when HasDisplay is false.
inline constexpr char kNoDisplayAdvice[] = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

}  // namespace plat
