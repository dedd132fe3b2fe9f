/*
 * Turns the end of the user's session into an orderly stop of the plug-ins. HosterAppMessageLoop
 * starts a thread that creates the window and passes each message to windowProc until a quit from
 * this same process arrives. An end-of-session message stops the plug-ins and then blocks that
 * thread until the host's main thread signals that none runs, so this handling must not move to
 * the main thread. Two shared events tell the owner when the window is ready and when the loop has
 * ended.
 */
#include "host/hoster/HosterAppWindow.h"

#include <unistd.h>

#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterApp.h"

bool HosterAppWindow::createWindow() { return mWindow.Create("DLL Hoster") == plat::kSuccess; }

int HosterAppWindow::onQueryEndSession(bool) {
  HOST_TRACE(4, "HosterAppWindow::OnMessageQueryEndSession\n");
  return 1;
}

int HosterAppWindow::onEndSession(bool ending, bool) {
  // The session's end was called off after the query, so the plug-ins keep running.
  if (!ending) return 0;
  HOST_TRACE(4, "HosterAppWindow::OnMessageEndSession, start stopping plugins\n");
  mApp->stopPlugins(true);
  waitForAllPluginsFinished();
  return 0;
}

void HosterAppWindow::waitForAllPluginsFinished() {
  HOST_TRACE(4, "HosterAppWindow::WaitForAllPluginsFinishedEvent waiting with timeout=%d\n", -1);
  // Set by the host's main thread once no plug-in runs: the session's end is
  // held until then, as it must be.
  bool done = mApp->getAllPluginsFinishedEvent().wait();
  HOST_TRACE(4, "HosterAppWindow::WaitForAllPluginsFinishedEvent wait done with result=%d\n",
             done ? 0 : 258);
}

int HosterAppWindow::windowProc(const plat::WindowMessage& m) {
  if (!mApp) return 0;
  // Bit 31 of lParam marks a log-off; the test also holds when a negative 32-bit value was
  // sign-extended to 64 bits.
  const bool logOff = (static_cast<uint64_t>(m.lParam) & 0x80000000u) != 0;
  switch (m.message) {
    case kWmQueryEndSession:
      return onQueryEndSession(logOff);
    case kWmEndSession:
      return onEndSession(m.wParam != 0, logOff);
    default:
      return 0;
  }
}

namespace {

// The events are taken by value as shared pointers, so they stay alive for a thread that stop has
// detached.
void MessageLoopThread(HosterApp* app, std::shared_ptr<ThreadEvent> ready,
                       std::shared_ptr<ThreadEvent> exited) {
  HOST_TRACE(4, "HosterAppMessageLoopThread start, HosterApp=%p\n", static_cast<void*>(app));
  HosterAppWindow window;
  window.setHosterApp(app);
  const bool created = window.createWindow();
  // Set even when the window failed, or start would sit out its full 3000 ms.
  ready->set();
  if (!created) {
    HOST_TRACE(4, "Failed to create HosterAppWindow\n");
  } else {
    for (;;) {
      plat::WindowMessage m;
      plat::Result r = window.window().Receive(m, -1);
      if (r != plat::kSuccess) {
        HOST_TRACE(4, "HosterAppWindow GetMessage error %d\n", static_cast<int>(r));
        break;
      }
      // Only this process ends its own loop.
      if (m.message == kWmQuit && m.sender == ::getpid()) break;
      window.windowProc(m);
    }
    HOST_TRACE(4, "HosterAppWindow message loop exits\n");
  }
  HOST_TRACE(4, "HosterAppMessageLoopThread end\n");
  exited->set();
}

}  // namespace

bool HosterAppMessageLoop::start(HosterApp* app) {
  mReady = std::make_shared<ThreadEvent>(true, false);
  mExited = std::make_shared<ThreadEvent>(true, false);
  try {
    mThread = std::thread(MessageLoopThread, app, mReady, mExited);
  } catch (...) {
    // mThread stays unjoinable here, so a later stop returns at once.
    return false;
  }
  // The window exists before anyone may ask the loop to quit.
  mReady->wait(3000);
  HOST_TRACE(4, "HosterAppMessageLoopThread id=%d (0x%X), app=%p\n",
             static_cast<int>(mThread.native_handle() & 0x7fffffff),
             static_cast<unsigned>(mThread.native_handle()), static_cast<void*>(app));
  // True says only that the thread was created; a failed window shows up in the trace alone.
  return true;
}

void HosterAppMessageLoop::stop() {
  // Covers a loop never started and a second call, such as the destructor's after an explicit
  // stop.
  if (!mThread.joinable()) return;
  plat::Window::Post(::getpid(), kWmQuit, 0, 0);
  HOST_TRACE(4, "Start waiting for HosterAppWindow message loop thread to exit\n");
  bool exited = mExited->wait(3000);
  HOST_TRACE(4, "End waiting for HosterAppWindow message loop thread to exit\n");
  // A loop that did not end in time is left to the process's end.
  if (exited)
    mThread.join();
  else
    mThread.detach();
}
