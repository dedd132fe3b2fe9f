#pragma once
// The machine-wide running status of plug-ins. A plug-in runs for everyone
// exactly while some process holds its "Global\" status object: a read lock
// on a file in the machine runtime folder, which the kernel drops when its
// holder ends, so a crashed host's plug-ins stop counting as running. The
// object belongs to its creator's user (Runtime::GlobalFolder): a root host's
// plug-ins count as running for every user, while another user can neither
// fake nor hold root's status.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/HeldMark.h"

class PluginStatus {
 public:
  PluginStatus() = default;
  ~PluginStatus();
  PluginStatus(const PluginStatus&) = delete;
  PluginStatus& operator=(const PluginStatus&) = delete;

  static PluginStatus& instance();

  // "Global\" and the id with every backslash and slash made an underscore.
  static std::string mutexName(const std::string& pluginId);

  // Unknown: the status could not be looked at (its folder cannot be used,
  // or another user's entry under its name cannot be cleared), which says
  // nothing of whether the plug-in runs.
  enum class State { NotRunning, Running, Unknown };
  State state(const std::string& pluginId) const;
  bool isRunning(const std::string& pluginId) const { return state(pluginId) == State::Running; }
  void set(const std::string& pluginId, bool running);
  // The handle kept for an id (-1 after a failed creation); false when none is kept.
  bool heldHandle(const std::string& pluginId, int& handle) const;

 private:
  mutable std::mutex mLock;
  std::map<std::string, int> mHandles;
  // The marks of a root host's statuses, which other users may not open.
  std::map<std::string, std::unique_ptr<plat::HeldMark>> mMarks;
};
