#include "host/hoster/PluginStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/hoster/HostTrace.h"
#include "platform/Runtime.h"

namespace {

bool StatusPath(const std::string& name, std::string& path) {
  return plat::Runtime::ObjectPath("status", name, path) == plat::kSuccess;
}

struct flock WholeFileLock(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 1;
  return l;
}

}  // namespace

PluginStatus& PluginStatus::instance() {
  static PluginStatus status;
  return status;
}

PluginStatus::~PluginStatus() {
  for (auto& [name, fd] : mHandles)
    if (fd >= 0) ::close(fd);
}

std::string PluginStatus::mutexName(const std::string& pluginId) {
  std::string id = pluginId;
  for (char& c : id)
    if (c == '\\') c = '_';
  for (char& c : id)
    if (c == '/') c = '_';
  return "Global\\" + id;
}

PluginStatus::State PluginStatus::state(const std::string& pluginId) const {
  const std::string name = mutexName(pluginId);
  bool looked = true;
  std::string path;
  if (!StatusPath(name, path)) {
    looked = false;
  } else {
    // Only a status file of our own user counts: one that another user left
    // (from when the folder was open to all) and holds, or a FIFO under the
    // name, says nothing of our plug-ins and goes.
    int fd = plat::Runtime::OpenObjectFile(path, O_RDONLY, 0600, false);
    if (fd >= 0) {
      // Asks whether a write lock would conflict, without taking anything:
      // any holder's read lock answers, also one of this process.
      struct flock probe = WholeFileLock(F_WRLCK);
      const bool asked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
      const bool running = asked && probe.l_type != F_UNLCK;
      ::close(fd);
      if (running) return State::Running;
      if (!asked) looked = false;
    } else if (errno != ENOENT) {
      looked = false;
    }
  }
  // A plug-in of a root host runs for every user too. Its status file is
  // root's alone, so another user sees whether it is held by the marks its
  // holders keep beside it. No machine folder at all is no root host; one
  // that is not root's alone cannot be believed.
  std::string machine;
  const plat::Result root = plat::Runtime::MachineObjectPath("status", name, machine);
  if (root == plat::kSuccess && plat::HeldMark::IsHeld(machine)) return State::Running;
  if (root != plat::kSuccess && root != plat::kPathNotFound) looked = false;
  return looked ? State::NotRunning : State::Unknown;
}

void PluginStatus::set(const std::string& pluginId, bool running) {
  const std::string name = mutexName(pluginId);
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mHandles.find(name);
  if (!running) {
    if (it == mHandles.end()) return;
    mMarks.erase(name);
    if (it->second >= 0) ::close(it->second);
    mHandles.erase(it);
    return;
  }
  if (it != mHandles.end()) return;
  int fd = -1;
  std::string path;
  if (StatusPath(name, path)) {
    // The status belongs to its creator's user: a file others could open
    // would let them hold it, making the plug-in look as if it ran. A file
    // another user left there, or anything else under the name, is replaced.
    fd = plat::Runtime::OpenObjectFile(path, O_RDONLY, 0600, true);
    if (fd >= 0) {
      // Nobody takes a write lock on a status file, so this never waits.
      struct flock hold = WholeFileLock(F_RDLCK);
      if (::fcntl(fd, F_OFD_SETLK, &hold) != 0) {
        ::close(fd);
        fd = -1;
      } else if (plat::HeldMark::IsMachineObject(path)) {
        // Other users may not open root's status file; they see the mark.
        auto mark = std::make_unique<plat::HeldMark>();
        if (mark->Take(path)) mMarks[name] = std::move(mark);
      }
    }
  }
  if (fd < 0) {
    HOST_TRACE(1, "Failed to create mutex with name [%s]. LastError: %d\n", name.c_str(), errno);
  }
  mHandles[name] = fd;
}

bool PluginStatus::heldHandle(const std::string& pluginId, int& handle) const {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mHandles.find(mutexName(pluginId));
  if (it == mHandles.end()) return false;
  handle = it->second;
  return true;
}
