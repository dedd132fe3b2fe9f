/*
 * Runs the host's whole life inside the service dispatcher's callback. run blocks in the
 * dispatcher, which calls hosterSrvMain; that registers the control handler, reports the starting
 * states and stays in HosterApp::run until it returns. Controls come in through hosterSrvCtrlEx,
 * which sets off the stop, while the final Stopped report is left to hosterSrvMain. Both sides
 * share mStatus under mStatusLock, and reportStatus sends whatever state setState stored last, so
 * a state is set first and reported second.
 */
#include "host/hoster/HosterAppService.h"

#include "host/hoster/HostTrace.h"

namespace {

constexpr uint32_t kAcceptedControls = 0x45;  // stop, shutdown, power events
constexpr uint32_t kCallNotImplemented = 120;

std::atomic<HosterAppService*> gService{nullptr};
// Goes up with each pending report and is not reset: StartPending reports 1, Running reports 0,
// and the first report of a later stop carries 2.
std::atomic<uint32_t> gCheckPoint{1};

}  // namespace

HosterAppService::HosterAppService(CmdLineParser& parser) : HosterApp(parser) {
  mStatus.serviceType = 0x10;
  mStatus.currentState = static_cast<uint32_t>(plat::ServiceState::Stopped);
  mStatus.controlsAccepted = kAcceptedControls;
  mStatus.waitHint = 30000;
  gService = this;
}

HosterAppService::~HosterAppService() {
  // run returns only after the service main ended, and every way out of the
  // service main sets the event: this does not block.
  mFinishedEvent.wait();
  gService = nullptr;
}

int HosterAppService::onIPCMessageStopHoster(const void*, unsigned, void*) { return 2; }

bool HosterAppService::init(Registry& registry) {
  HosterApp::init(registry);
  return true;
}

int HosterAppService::run() {
  HOST_TRACE(1, "HosterAppService::run()\n");
  // From here the destructor waits until the error branch below or hosterSrvMain sets the event
  // again.
  mFinishedEvent.clear();
  plat::Result r = plat::ServiceDispatcher::Run("nvhoster", [this] { hosterSrvMain(); });
  if (r != plat::kSuccess) {
    HOST_TRACE(1, "StartServiceCtrlDispatcher failed with error = %d\n", static_cast<int>(r));
    mFinishedEvent.set();
    return static_cast<int>(r);
  }
  return 0;
}

int HosterAppService::startAppLogic() {
  HOST_TRACE(1, "HosterAppService::startAppLogic()\n");
  return HosterApp::run();
}

void HosterAppService::onStopService() {
  HOST_TRACE(1, "HosterAppService::onStopService()\n");
  runStopPluginsThread();
}

void HosterAppService::setState(plat::ServiceState state) {
  std::lock_guard<std::mutex> g(mStatusLock);
  mStatus.currentState = static_cast<uint32_t>(state);
}

void HosterAppService::hosterSrvMain() {
  HOST_TRACE(1, "HosterAppService::hosterSrvMain()\n");
  plat::Result r = plat::ServiceDispatcher::RegisterHandler(
      "nvhoster", [this](uint32_t control, uint32_t eventType) {
        return hosterSrvCtrlEx(control, eventType);
      });
  if (r != plat::kSuccess) {
    HOST_TRACE(1, "RegisterServiceCtrlHandlerEx failed. Last error: %d\n", static_cast<int>(r));
    // Nothing runs then; the owner's destructor must not wait for ever.
    mFinishedEvent.set();
    return;
  }
  {
    std::lock_guard<std::mutex> g(mStatusLock);
    // Until this is true reportStatus returns without sending, so it has to follow the
    // registration and precede the first report.
    mStatusHandle = true;
  }
  setState(plat::ServiceState::StartPending);
  reportStatus(0, 100);
  // Running is reported before startAppLogic begins, so the manager's start does not wait for it
  // and a stop can already arrive while it is at work.
  setState(plat::ServiceState::Running);
  reportStatus(0, 100);
  int result = startAppLogic();
  HOST_TRACE(1, "The hoster service has finished with error code %d\n", result);
  // Set here as well because HosterApp::run can return without any stop control having come.
  setState(plat::ServiceState::StopPending);
  reportStatus(0, 0);
  setState(plat::ServiceState::Stopped);
  // The host's result becomes the service's exit code as an unsigned number: -1 is reported as
  // 4294967295.
  reportStatus(static_cast<uint32_t>(result), 0);
  mFinishedEvent.set();
}

void HosterAppService::reportStatus(uint32_t exitCode, uint32_t waitHint) {
  plat::ServiceStatus status;
  {
    std::lock_guard<std::mutex> g(mStatusLock);
    if (!mStatusHandle) return;
    const auto state = static_cast<plat::ServiceState>(mStatus.currentState);
    mStatus.controlsAccepted = state == plat::ServiceState::StartPending ? 0 : kAcceptedControls;
    mStatus.win32ExitCode = exitCode;
    mStatus.waitHint = waitHint;
    mStatus.checkPoint =
        state == plat::ServiceState::Running || state == plat::ServiceState::Stopped
            ? 0
            : gCheckPoint++;
    // Copied under the lock and sent after it is released, so the call to the manager does not
    // hold up the other thread's setState.
    status = mStatus;
  }
  plat::ServiceDispatcher::SetStatus(status);
}

uint32_t HosterAppService::hosterSrvCtrlEx(uint32_t control, uint32_t eventType) {
  switch (control) {
    case plat::kServiceControlShutdown:
      // Set before the stop begins, so that IsSystemShutdown already answers 1 while the plug-ins
      // are being stopped.
      mShutdown = 1;
      [[fallthrough]];
    case plat::kServiceControlStop:
      setState(plat::ServiceState::StopPending);
      reportStatus(0, 30000);
      onStopService();
      // Same state and hint again, but with a higher check point, which shows the manager
      // progress.
      reportStatus(0, 30000);
      return 0;
    case plat::kServiceControlInterrogate:
    case plat::kServiceControlPowerEvent:
      reportStatus(0, 0);
      return 0;
    default:
      reportStatus(0, 0);
      HOST_TRACE(1, "HosterAppService::hosterSrvCtrlEx(%d, %d) done\n", static_cast<int>(control),
                 static_cast<int>(eventType));
      return kCallNotImplemented;
  }
}
