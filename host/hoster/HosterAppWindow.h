#pragma once
// The host's hidden window "DLL Hoster", on a message-loop thread of its own:
// when the user's session really ends, it stops every plug-in in order and
// holds the end until they have all finished.
#include <cstdint>
#include <memory>
#include <thread>

#include "host/hoster/ThreadEvent.h"
#include "platform/Window.h"

class HosterApp;

inline constexpr uint32_t kWmQueryEndSession = 0x0011;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmEndSession = 0x0016;

class HosterAppWindow {
 public:
  HosterAppWindow() = default;
  virtual ~HosterAppWindow() = default;
  HosterAppWindow(const HosterAppWindow&) = delete;
  HosterAppWindow& operator=(const HosterAppWindow&) = delete;

  void setHosterApp(HosterApp* app) { mApp = app; }
  bool createWindow();
  // TRUE: the session may end.
  virtual int onQueryEndSession(bool logOff);
  virtual int onEndSession(bool ending, bool logOff);
  void waitForAllPluginsFinished();
  int windowProc(const plat::WindowMessage& message);
  plat::Window& window() { return mWindow; }

 private:
  HosterApp* mApp = nullptr;
  plat::Window mWindow;
};

// The message-loop thread of a host application.
class HosterAppMessageLoop {
 public:
  HosterAppMessageLoop() = default;
  ~HosterAppMessageLoop() { stop(); }
  HosterAppMessageLoop(const HosterAppMessageLoop&) = delete;
  HosterAppMessageLoop& operator=(const HosterAppMessageLoop&) = delete;

  // Starts the thread; false when it cannot be created.
  bool start(HosterApp* app);
  // Asks the loop to quit and waits for it at most 3000 ms.
  void stop();

 private:
  std::thread mThread;
  std::shared_ptr<ThreadEvent> mReady;
  std::shared_ptr<ThreadEvent> mExited;
};
