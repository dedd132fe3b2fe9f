#pragma once
// The host's object for one registered plug-in library: reads its registry
// values, loads it, runs it on a thread of its own after the plug-ins it
// depends on, stops it once at a time and unloads it on request.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/hosterapi/KELPluginApi.h"
#include "host/hoster/Registry.h"
#include "host/hoster/ThreadEvent.h"

class Plugin {
 public:
  explicit Plugin(HostCallbacks* hostCallbacks);
  virtual ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  virtual KELPluginInitializeFn load();
  virtual bool checkEntryPoints();
  virtual int callPluginInitialize();
  virtual int callPluginMain();

  const std::string& getId() const { return mId; }
  const std::string& getName() const { return mName; }
  const std::string& getDllName() const { return mDllName; }
  const std::string& getKeyPath() const { return mKeyPath; }
  virtual bool init(Registry& registry, const std::string& keyPath, int familyId, int hosterId);
  virtual void start();
  bool isRunning() const { return mRunning; }
  bool isReportedRunning() const;
  virtual int stop();
  virtual int unload();
  const std::vector<std::string>& getDependencies() const { return mDependOnModules; }
  void waitForDependencies();

  // The full path a DllName loads from: a bare name from the program's folder,
  // a full path as it is; empty for a relative path.
  static std::string libraryPath(const std::string& dllName);

 protected:
  bool stopCondition() const;
  void threadMain();

  std::atomic<bool> mRunning{false};
  std::atomic<bool> mShouldBeStopped{false};
  std::mutex mLock;
  std::atomic<bool> mInitialized{false};
  std::string mId;
  std::string mName;
  std::string mDllName;
  std::string mKeyPath;
  int mFamilyId = 100;
  std::vector<std::string> mDependOnModules;
  // Why the last initialise failed, in words, for the line on standard error.
  std::string mLoadFailure;
  ThreadEvent mThreadFinishedEvent{false, false};
  ThreadEvent mMainEnteredEvent{true, true};
  ThreadEvent mUnloadedEvent{true, true};
  PluginEntryPoints* mEntryPoints;
  HostCallbacks* mHostCallbacks;
  std::thread mThread;
};
