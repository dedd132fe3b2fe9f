#pragma once
// Refusing to run twice and raising the earlier instance's window, and finding,
// closing and killing a process by its executable name. Only processes of the
// same user are found, closed or killed.
#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <memory>

#include "platform/Process.h"
#include "platform/Window.h"

// The message an earlier instance's window receives when a second one starts.
inline constexpr uint32_t kRaiseWindowMessage = 3025;  // WM_USER + 2001

bool IsProcessRunning(const QString& moduleName);
bool CheckSingleInstance(const QString& windowTitle);
bool BringWindowToFront(const QString& windowTitle);
// Window walk callback: posts the raise message to a window with the title to
// raise; true lets the walk continue.
bool RaiseWindowCallback(const plat::WindowInfo& window);
QString CopyString(const QString& text);

class ProcessTools {
 public:
  ProcessTools();
  // Frees what the constructor loaded (nothing needs loading here).
  void Release();

  // The first process of that executable name that can be opened, and its id;
  // null when there is none.
  std::unique_ptr<plat::Process> FindProcess(const QString& executableName, pid_t& processId);
  bool IsRunning(const QString& executableName);
  // Without force: asks its windows to close (a process without a window is
  // asked with SIGTERM) and waits up to 5000 ms; then, or with force, kills it.
  bool Kill(const QString& executableName, bool force);

 private:
  std::unique_ptr<plat::Process> FindInSnapshot(const QString& executableName, pid_t& processId);
};

// Window walk callback of ProcessTools::Kill: asks a window of the process to
// close; true lets the walk continue.
bool CloseProcessWindows(const plat::WindowInfo& window, pid_t processId);
