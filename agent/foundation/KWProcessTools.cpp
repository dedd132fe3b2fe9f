/*
 * Finds processes by executable name to detect a second instance, raise the earlier one's window,
 * or close and kill a program. CheckSingleInstance counts the processes with its own name and,
 * when another exists, walks the window list to post a message to the one with the given title.
 * ProcessTools opens the first matching process and uses that handle for signals, waiting and
 * killing.
 */
#include "agent/foundation/KWProcessTools.h"

#include <unistd.h>

#include <csignal>
#include <mutex>

namespace {

constexpr int kMaxProcesses = 1024;
constexpr int kTitleChars = 24;  // a 25-character buffer with its terminator
constexpr int kCloseWaitMs = 5000;

// Guards the wanted title, which BringWindowToFront leaves here because the walk callback receives
// only the window.
std::mutex g_titleMutex;
QString g_titleToRaise;

}  // namespace

bool IsProcessRunning(const QString& moduleName) {
  const bool own = moduleName.isEmpty();
  const QString name =
      own ? QString::fromStdString(plat::Process::OwnExecutableName()) : moduleName;
  if (name.isEmpty()) return false;
  // Our own process matches its own name and must not count as another one.
  int count = own ? 0 : 1;
  std::vector<pid_t> found = plat::Process::FindByName(name.toStdString());
  if (found.size() > static_cast<size_t>(kMaxProcesses)) found.resize(kMaxProcesses);
  for (size_t i = 0; i < found.size(); ++i)
    if (++count > 1) return true;
  return false;
}

bool CheckSingleInstance(const QString& windowTitle) {
  if (!IsProcessRunning(QString())) return true;
  // Without a title nothing is raised, but the caller is still told that it is not the only
  // instance.
  if (!windowTitle.isEmpty()) BringWindowToFront(windowTitle);
  return false;
}

bool BringWindowToFront(const QString& windowTitle) {
  {
    // The lock must end before the walk, since RaiseWindowCallback takes the same mutex for each
    // window.
    std::lock_guard<std::mutex> lock(g_titleMutex);
    g_titleToRaise = windowTitle;
  }
  // An empty title only clears the stored one; a walk with it would match windows that have no
  // title.
  if (windowTitle.isEmpty()) return true;
  for (const plat::WindowInfo& w : plat::Window::List())
    if (!RaiseWindowCallback(w)) break;
  return true;
}

bool RaiseWindowCallback(const plat::WindowInfo& window) {
  // Decoding comes before the cut, so the limit counts characters and not UTF-8 bytes.
  QString title =
      QString::fromUtf8(window.title.data(), static_cast<qsizetype>(window.title.size()))
          .left(kTitleChars);
  QString wanted;
  {
    std::lock_guard<std::mutex> lock(g_titleMutex);
    wanted = g_titleToRaise;
  }
  // Bringing a window to the foreground is the receiving process's own work here.
  if (title == wanted) plat::Window::Post(window.pid, kRaiseWindowMessage, 0, 0);
  return true;
}

QString CopyString(const QString& text) { return QString(text); }

ProcessTools::ProcessTools() = default;

void ProcessTools::Release() {}

std::unique_ptr<plat::Process> ProcessTools::FindInSnapshot(const QString& executableName,
                                                            pid_t& processId) {
  // Windows names may carry a folder; only the part after the last "\" counts.
  QString name = executableName.mid(executableName.lastIndexOf(QLatin1Char('\\')) + 1);
  for (pid_t pid : plat::Process::FindByName(name.toStdString())) {
    // Set before the process is opened, so after a null result it may hold the id of one that
    // could not be opened. Use it only with a non-null result.
    processId = pid;
    auto process = std::make_unique<plat::Process>();
    if (plat::Process::Open(pid, *process) == plat::kSuccess) return process;
  }
  return nullptr;
}

std::unique_ptr<plat::Process> ProcessTools::FindProcess(const QString& executableName,
                                                         pid_t& processId) {
  return FindInSnapshot(executableName, processId);
}

bool ProcessTools::IsRunning(const QString& executableName) {
  pid_t pid = 0;
  return FindProcess(executableName, pid) != nullptr;
}

bool CloseProcessWindows(const plat::WindowInfo& window, pid_t processId) {
  if (window.pid == processId) plat::Window::Post(window.pid, plat::kWmClose, 0, 0);
  return true;
}

// Acts on the first process that can be opened, not on each one of that name. Without force the
// call can block for the whole wait before it kills.
bool ProcessTools::Kill(const QString& executableName, bool force) {
  pid_t pid = 0;
  std::unique_ptr<plat::Process> process = FindProcess(executableName, pid);
  if (!process) return false;
  if (!force) {
    bool hasWindow = false;
    for (const plat::WindowInfo& w : plat::Window::List()) {
      // CloseProcessWindows does not report a match, so the window's owner is tested here as well;
      // this decides whether SIGTERM is needed.
      hasWindow = hasWindow || w.pid == pid;
      if (!CloseProcessWindows(w, pid)) break;
    }
    if (!hasWindow) process->Signal(SIGTERM);
    // Only a process that ended in time returns here; after a timeout or a failed wait, control
    // falls through to the kill.
    if (process->Wait(kCloseWaitMs) == plat::kSuccess) return true;
  }
  return process->Terminate() == plat::kSuccess;
}
