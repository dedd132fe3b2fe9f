#pragma once
// The Windows session of a process: the value of PLAT_SESSION_ID when it is set
// (tests and demos), otherwise the real user id, so that a service started as
// root by the service manager is in session 0 as on Windows. Also whether the
// session has a display for window programs.
#include <cstdint>
#include <string>

namespace plat {

// The session of the calling process; false when PLAT_SESSION_ID is set but is
// not a number, in which case the id is left alone.
bool ProcessSessionId(uint32_t& id);

// What the display of the session answered a window program. An X server is
// usable only once it has taken the program's connection setup (with the
// user's cookie): a server that asks for a cookie the user lacks, or that
// resets as its last client leaves, takes the socket and then closes it, and
// the toolkit aborts on that. The connection the check made stays open until
// Release (or the end of the object), so that the check, as a last client
// leaving, cannot reset a server under the toolkit's own connection: release
// it once the toolkit's application stands.
class DisplayCheck {
 public:
  DisplayCheck() = default;
  DisplayCheck(DisplayCheck&& other) noexcept;
  DisplayCheck& operator=(DisplayCheck&& other) noexcept;
  DisplayCheck(const DisplayCheck&) = delete;
  DisplayCheck& operator=(const DisplayCheck&) = delete;
  ~DisplayCheck() { Release(); }

  bool Usable() const { return usable_; }
  // One line for a person when not usable, naming the display and why; the
  // display's name and the server's words are shown with their control
  // characters escaped.
  const std::string& Why() const { return why_; }
  // Lets go of the connection the check kept open.
  void Release();

 private:
  friend DisplayCheck CheckDisplay();
  bool usable_ = false;
  std::string why_;
  int fd_ = -1;
};

// Whether a window program can reach a screen: QT_QPA_PLATFORM names a platform
// of its own (offscreen among them; "xcb" alone still needs the X server),
// WAYLAND_DISPLAY is set, or DISPLAY names an X server that takes the
// program's connection. The X server is reached as the toolkit would reach it
// (its local socket, else TCP port 6000 + n) and sent the connection setup
// with the cookie the toolkit would send (from XAUTHORITY, else
// ~/.Xauthority); its answer decides. A connection the server closes before it
// answers (a server in its reset) is tried again, for as long as the check's
// bound lets it. The check as a whole, its tries again included, is bounded in
// time (DisplayWait), so that a stale DISPLAY (a session that has gone, an ssh
// login without forwarding) is told apart before the toolkit aborts on it. An
// empty variable counts as unset; a set one that names nothing that answers,
// or that cannot be read, is named in the line with what is wrong.
DisplayCheck CheckDisplay();

// CheckDisplay, with its connection let go at once.
bool HasDisplay();

// How long the check waits for an X server to take its connection and answer
// the connection setup, in ms, all its steps and tries together (3000 by
// default, or PLAT_DISPLAY_WAIT_MS when that is set to a number from 100 to
// 600000; another value is refused in one line on standard error, naming the
// variable and the default taken, when it is first read). The lines about the
// bound name the variable when it set it. SetDisplayWait's 0 takes only what
// answers at once. Process-wide.
void SetDisplayWait(int ms);
int DisplayWait();

// What a window program says, in one line, when there is no display at all
// (DISPLAY unset or empty).
inline constexpr char kNoDisplayAdvice[] = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

}  // namespace plat
