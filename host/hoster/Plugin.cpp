/*
 * Runs one plug-in library on its own thread, from its registry entry to the freeing of the
 * library. init decides whether this host takes the plug-in; start launches threadMain, which
 * waits for dependencies, loads and initialises the library and calls its main entry again for as
 * long as that answers 2. stop and unload meet that thread through the running and stop flags and
 * three events. stop waits until main is about to be entered, so threadMain sets that event on its
 * failure path as well, and unload waits for the thread to finish before it drops the library.
 */
#include "host/hoster/Plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterApp.h"
#include "host/hoster/HosterLog.h"
#include "platform/CrashGuard.h"

namespace {

void Log(const wchar_t* format, const char* a) { HosterLog::instance().write(format, a); }

// readlink adds no terminator, so the string is built from the returned length. The final slash is
// kept so that a file name can be appended; an empty result means the folder is not known.
std::string ProgramFolder() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// calloc leaves the entry pointers null until the plug-in fills them in, and checkEntryPoints
// relies on that.
Plugin::Plugin(HostCallbacks* hostCallbacks)
    : mEntryPoints(static_cast<PluginEntryPoints*>(std::calloc(1, sizeof(PluginEntryPoints)))),
      mHostCallbacks(hostCallbacks) {
  mEntryPoints->tableSize = KEL_PLUGIN_ENTRY_POINTS_SIZE;
}

Plugin::~Plugin() {
  // The thread has ended by now (the host polls until none runs); the join
  // only waits for its last steps after it cleared its running flag.
  if (mThread.joinable()) mThread.join();
  std::free(mEntryPoints);
}

// An empty result means there is no usable path, and callers then skip dlopen. load and unload
// both resolve the name here, so unload looks up the same path that was loaded.
std::string Plugin::libraryPath(const std::string& dllName) {
  if (dllName.empty()) return {};
  if (dllName[0] == '/') return dllName;
  // A bare name never goes to the loader's search path, a relative one is refused.
  if (dllName.find('/') != std::string::npos) return {};
  std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : folder + dllName;
}

// Without a host application the answer is also to stop. The global is read once, so the null test
// and the call use the same pointer.
bool Plugin::stopCondition() const {
  HosterApp* app = gHosterApp;
  return mShouldBeStopped || !app || app->isShuttingDown();
}

// Asks the host's callback by id rather than this object's own running flag. An absent table or
// function counts as not running.
bool Plugin::isReportedRunning() const {
  return mHostCallbacks && mHostCallbacks->IsPluginRunning &&
         mHostCallbacks->IsPluginRunning(mId.c_str()) == 1;
}

// Name, DllName and a matching HosterID are required, and false means the host should not use this
// plug-in. The library is not touched here, so a wrong DllName shows only in load.
bool Plugin::init(Registry& registry, const std::string& keyPath, int familyId, int hosterId) {
  mKeyPath = keyPath;
  mFamilyId = familyId;
  if (!registry.getStringValue(keyPath, "Name", mName)) {
    HOST_TRACE(1, "Failed to get plugin name from %s\n", keyPath.c_str());
    Log(L"Plugin::init('%S') failed to read 'Name' attribute", keyPath.c_str());
    return false;
  }
  // Family 300 and name Foo give the id 300\Foo.
  mId = std::to_string(familyId) + "\\" + mName;
  if (!registry.getStringValue(keyPath, "DllName", mDllName)) {
    Log(L"Plugin::init('%S') failed to read 'DllName' attribute", keyPath.c_str());
    HOST_TRACE(1, "Failed to get plugin dll name from %s\n", keyPath.c_str());
    return false;
  }
  uint32_t pluginHoster = 0;
  if (!registry.getDWORDValue(keyPath, "HosterID", pluginHoster)) {
    // An absent HosterID counts as 0, so only the host with id 0 takes such a plug-in.
    pluginHoster = 0;
    HOST_TRACE(1, "Dont have HosterID for plugin %s. Assume default: 0\n", keyPath.c_str());
  }
  if (static_cast<int>(pluginHoster) != hosterId) {
    HOST_TRACE(1,
               "Plugin %s shouldn't be hosted by this hoster (plugin for hosterID=%d and current "
               "hoster ID=%d).\n",
               keyPath.c_str(), static_cast<int>(pluginHoster), hosterId);
    return false;
  }
  // Dependencies are optional. The list is emptied on a failed read so that waitForDependencies
  // has nothing to wait for.
  if (!registry.getMultiStringValue(keyPath, "DependOnModules", mDependOnModules)) {
    mDependOnModules.clear();
    HOST_TRACE(4, "No module dependencies %s.\n", keyPath.c_str());
  }
  HOST_TRACE(1, "Plugin successfully initialized. Name=%s, DllName=%s\n", mName.c_str(),
             mDllName.c_str());
  return true;
}

// Answers null on failure, with the reason left in mLoadFailure for threadMain to show.
KELPluginInitializeFn Plugin::load() {
  HOST_TRACE(4, "Load dll [%s]\n", mDllName.c_str());
  std::string path = libraryPath(mDllName);
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a run; RTLD_LOCAL
  // keeps the library's symbols from being used to resolve those of libraries loaded later.
  void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    mLoadFailure = path.empty() ? "\"" + mDllName + "\" is neither a full path nor a bare file name"
                   : why        ? std::string(why)
                                : path + " cannot be loaded";
    int error = path.empty() ? 2 : 126;
    HosterLog::instance().write(L"Failed to load dll %S! GetLastError = %d!", mDllName.c_str(), error);
    HOST_TRACE(1, "Failed to load dll %s! GetLastError = %d!\n", mDllName.c_str(), error);
    if (why) HOST_TRACE(4, "%s\n", why);
    return nullptr;
  }
  HOST_TRACE(4, "Dll [%s] loaded\n", mDllName.c_str());
  void* entry = ::dlsym(module, KEL_PLUGIN_INITIALIZE_NAME);
  // The undecorated name is preferred; the decorated one is tried only if the first is not found.
  if (!entry) entry = ::dlsym(module, KEL_PLUGIN_INITIALIZE_DECORATED_NAME);
  if (entry) {
    HOST_TRACE(4, "KELPluginInitialize or _KELPluginInitialize@12 found for plugin [%s]\n",
               mId.c_str());
  } else {
    mLoadFailure = path + " is not a plug-in of this host (it has no initialise entry)";
    Log(L"Failed to find KELPluginInitialize in dll '%S'!", mDllName.c_str());
    HOST_TRACE(4,
               "Failed to find either KELPluginInitialize or _KELPluginInitialize@12 function for "
               "plugin [%s]\n",
               mId.c_str());
  }
  KELPluginInitializeFn fn = nullptr;
  static_assert(sizeof(fn) == sizeof(entry));
  // Copying the bytes turns the object pointer from dlsym into a function pointer without a cast
  // between the two kinds. A symbol that was not found stays null, which the caller tests.
  std::memcpy(&fn, &entry, sizeof(fn));
  return fn;
}

bool Plugin::checkEntryPoints() {
  return mEntryPoints->PluginMain != nullptr && mEntryPoints->PluginStop != nullptr;
}

// Zero means either that the plug-in is ready or that a stop came first; mInitialized tells the
// two apart. A nonzero answer makes threadMain report the failure and end.
int Plugin::callPluginInitialize() {
  waitForDependencies();
  // From here stop is held back until main is about to be entered or the attempt has ended.
  mMainEnteredEvent.clear();
  if (stopCondition()) {
    HOST_TRACE(1, "Plugin [%s] already should be stopped!\n", mId.c_str());
    return 0;
  }
  mLoadFailure.clear();
  KELPluginInitializeFn entry = load();
  if (!entry) {
    HOST_TRACE(1, "Failed to initialize plugin %s!\n", mId.c_str());
    return 1;
  }
  // Tested again because a stop may have arrived while the library was loading.
  if (stopCondition()) {
    HOST_TRACE(1, "Plugin [%s] already should be stopped!\n", mId.c_str());
    return 0;
  }
  int result = entry(mId.c_str(), mHostCallbacks, mEntryPoints);
  if (result != 0) {
    mLoadFailure = "it refused to start (its initialisation answered " + std::to_string(result) + ")";
    HOST_TRACE(1, "Plugin [%s] failed to initialize itself. Error=%d !\n", mId.c_str(), result);
    return result;
  }
  HOST_TRACE(1, "Plugin [%s] initialized successfully!\n", mId.c_str());
  // An answer of 0 is not enough: both main and stop must be filled in before either can be
  // called.
  if (!checkEntryPoints()) {
    mLoadFailure = "it did not hand over its main and stop entries";
    HOST_TRACE(1, "Plugin [%s] returned incorrect API!\n", mId.c_str());
    return 1;
  }
  mInitialized = true;
  return 0;
}

int Plugin::callPluginMain() {
  // Needed because callPluginInitialize also answers 0 when it gave up for a stop, with no entries
  // to call.
  if (!mInitialized) {
    HOST_TRACE(1, "Plugin [%s] calls PluginMain before it is initialized!\n", mId.c_str());
    return 1;
  }
  if (stopCondition()) {
    HOST_TRACE(1, "Plugin [%s] calls PluginMain but mShouldBeStopped is true!\n", mId.c_str());
    return 0;
  }
  // Set before the call, since setting it afterwards would hold stop back until PluginMain had
  // returned.
  mMainEnteredEvent.set();
  return mEntryPoints->PluginMain(mEntryPoints);
}

void Plugin::start() {
  if (mRunning) return;
  // Waits for an unload in progress, so the library is not started while it is being freed.
  mUnloadedEvent.wait();
  if (stopCondition()) {
    Log(L"Plugin '%S' got stop event even before it has been started", mId.c_str());
    // No thread will run to set this event, so it is set here for anyone waiting on it.
    mThreadFinishedEvent.set();
    return;
  }
  // The previous run's thread has ended: it cleared the flag as its last steps.
  if (mThread.joinable()) mThread.join();
  // Set before the thread exists: waitForDependencies gives up when it finds the flag false, so
  // the new thread must see it true.
  mRunning = true;
  try {
    mThread = std::thread([this] { threadMain(); });
  } catch (...) {
    mRunning = false;
    HOST_TRACE(4, "Failed to start thread for plugin [%s]!!!\n", mId.c_str());
  }
}

void Plugin::threadMain() {
  plat::CrashGuard::ThreadStack crashStack;  // a plug-in's fault is dumped like any other
  if (callPluginInitialize() != 0) {
    Log(L"PluginInitialize(%S) failed!", mId.c_str());
    // The host may go on with its other plug-ins, or end with nothing run: a
    // person at a shell reads which plug-in did not load and why.
    HosterLog::tell("the plug-in \"" + mName + "\" of family " + std::to_string(mFamilyId) + " did not load: " +
                    (mLoadFailure.empty() ? std::string("it could not be started") : mLoadFailure) + "; " +
                    HosterLog::instance().whereToLook());
    // Releases a stop that is waiting for a main entry which will not be reached.
    mMainEnteredEvent.set();
    mRunning = false;
    return;
  }
  // Cleared only after initialisation, so a failed attempt leaves the event as it was.
  mThreadFinishedEvent.clear();
  if (stopCondition()) {
    mMainEnteredEvent.set();
    Log(L"Plugin '%S' got stop event even before it has been started", mId.c_str());
  } else {
    for (;;) {
      HOST_TRACE(4, "Call PluginStart for plugin [%s]\n", mId.c_str());
      Log(L"Plugin '%S' is starting", mId.c_str());
      int r = callPluginMain();
      if (r == 1) {
        HosterLog::instance().write(L"Plugin '%S' has returned code '%d' from PluginMain",
                                    mId.c_str(), 1);
        HOST_TRACE(4, "PluginStart failed for plugin [%s]!!!\n", mId.c_str());
      } else {
        HOST_TRACE(4, "PluginStart returned %d for plugin [%s]!!!\n", r, mId.c_str());
      }
      // A stop wins over a restart: even an answer of 2 ends the loop.
      if (stopCondition()) {
        if (r == 2)
          HOST_TRACE(4,
                     "Plugin [%s] wants to restart but we got StopPlugin. Shutdown this "
                     "plugin.!!!\n",
                     mId.c_str());
        break;
      }
      // Only 2 runs main again; other answers end the thread.
      if (r != 2) break;
    }
  }
  // callPluginMain can return before it sets this event, for instance when the plug-in was not
  // initialised, so it is set again here.
  mMainEnteredEvent.set();
  // Cleared before the finished event is set, so whoever that event wakes already sees the plug-in
  // as not running.
  mRunning = false;
  Log(L"'%S' stopped", mId.c_str());
  mThreadFinishedEvent.set();
}

int Plugin::stop() {
  auto already = [this] {
    Log(L"PluginStop(%S) called for plugin which is stopping already!", mId.c_str());
    HOST_TRACE(1, "PluginStop(%s) called for plugin which is stopping already!\n", mId.c_str());
    return 1;
  };
  // A quick answer before the wait. The test is repeated under the lock because two callers may
  // both have passed this one and waited; only one of them goes on.
  if (mShouldBeStopped) return already();
  mMainEnteredEvent.wait();
  {
    std::lock_guard<std::mutex> g(mLock);
    if (mShouldBeStopped) return already();
    mShouldBeStopped = true;
  }
  if (!mInitialized) {
    Log(L"PluginStop(%S) called for non initialized plugin!", mId.c_str());
    HOST_TRACE(1, "Plugin [%s] calls PluginStop before it is initialized!\n", mId.c_str());
    // The flag is taken back on this path too, otherwise stopCondition would keep a later start
    // from running.
    mShouldBeStopped = false;
    return 1;
  }
  if (mRunning) {
    Log(L"PluginStop(%S) is trying to stop plugin", mId.c_str());
    HOST_TRACE(1, "PluginStop(%s) is trying to stop plugin\n", mId.c_str());
    int result = mEntryPoints->PluginStop(mEntryPoints);
    HosterLog::instance().write(L"PluginStop(%S) finished with code %d", mId.c_str(), result);
    HOST_TRACE(1, "PluginStop(%s) finished with code %d\n", mId.c_str(), result);
    mShouldBeStopped = false;
    return result;
  }
  // Initialised but no longer running: there is nothing to stop, and that counts as success.
  mShouldBeStopped = false;
  return 0;
}

int Plugin::unload() {
  mUnloadedEvent.clear();
  // Sets the event again on each return path; without that, a later start would wait for good.
  struct Reset {
    ThreadEvent& e;
    ~Reset() { e.set(); }
  } reset{mUnloadedEvent};
  // stop also answers nonzero for a plug-in that was not initialised, and the library is then left
  // alone.
  int result = stop();
  if (result != 0) {
    HOST_TRACE(4, "Failed to stop plugin %s with %d\n", mId.c_str(), result);
    return 1;
  }
  mInitialized = false;
  std::string path = libraryPath(mDllName);
  // RTLD_NOLOAD finds the library only if it is already loaded, but still adds a reference, which
  // is given back below. load's own reference keeps the handle valid until the later dlclose.
  void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) return 0;
  ::dlclose(module);  // the look-up's own reference
  // The library's code must not be unmapped while the thread may still be running it. On a timeout
  // it stays loaded and the answer is 1.
  if (!mThreadFinishedEvent.wait(30000)) {
    HOST_TRACE(4, "Plugin did not shut down timely; could not free library %s\n", mDllName.c_str());
    Log(L"Plugin did not shut down timely; could not free library '%S'", mDllName.c_str());
    return 1;
  }
  HOST_TRACE(4, "Freeing library %s\n", mDllName.c_str());
  Log(L"Freeing library '%S'", mDllName.c_str());
  if (::dlclose(module) != 0)
    HosterLog::instance().write(L"Freeing library '%S' failed with error code %d", mDllName.c_str(), 0);
  // Looks whether something else still holds the library. The reference this adds is dropped at
  // once, and a library that stays loaded is logged but does not change the result.
  if (void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(still);
    Log(L"Library '%S' still loaded!", mDllName.c_str());
  }
  return 0;
}

// Takes the modules one after another and asks about each every 5 ms. The wait also ends on a stop
// or when the running flag is cleared, and nothing is returned, so the caller has to test
// stopCondition afterwards.
void Plugin::waitForDependencies() {
  for (const std::string& module : mDependOnModules) {
    HOST_TRACE(4, "Plugin [%s] depends on module [%s]\n", mId.c_str(), module.c_str());
    bool first = true;
    while (!(mHostCallbacks->IsPluginRunning(module.c_str()) == 1 || stopCondition() || !mRunning)) {
      // The waiting message is logged once per module and not on each poll.
      if (first) {
        HosterLog::instance().write(L"'%S'  is waiting for module '%S' to start", mId.c_str(),
                                    module.c_str());
        HOST_TRACE(4, "Plugin [%s] is waiting for module [%s] to start\n", mId.c_str(),
                   module.c_str());
        first = false;
      }
      ::usleep(5000);
    }
    HOST_TRACE(4, "Plugin [%s] has finished waiting for module [%s] to start\n", mId.c_str(),
               module.c_str());
  }
}
