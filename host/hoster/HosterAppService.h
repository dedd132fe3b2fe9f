#pragma once
// The host as the service "nvhoster": the service manager's dispatcher runs
// the host's whole life on its service-main thread, reports the service's
// states and turns stop and shutdown into a stop of all plug-ins.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/hoster/HosterApp.h"
#include "host/hoster/ServiceInstall.h"
#include "platform/Service.h"

class HosterAppService : public HosterApp {
 public:
  explicit HosterAppService(CmdLineParser& parser);
  ~HosterAppService() override;

  // A service is stopped by its manager only: 2, nothing stopped.
  int onIPCMessageStopHoster(const void* data, unsigned size, void* message) override;
  // The service reports success whatever the plug-ins' set-up gave.
  bool init(Registry& registry) override;
  // Runs the dispatcher: 0 once the service stopped, else the dispatcher's
  // error (1063 outside the service manager).
  int run() override;
  int IsSystemShutdown() override { return static_cast<int>(mShutdown.load()); }

  // The service's unit: see ServiceInstall for the results.
  static int installService(const std::vector<std::string>& arguments, const std::string& name,
                            std::string* why = nullptr) {
    return ServiceInstall::installService(arguments, name, why);
  }
  static int unInstallService(const std::string& name, std::string* why = nullptr) {
    return ServiceInstall::unInstallService(name, why);
  }

  int startAppLogic();
  void onStopService();
  void hosterSrvMain();
  void reportStatus(uint32_t exitCode, uint32_t waitHint);
  uint32_t hosterSrvCtrlEx(uint32_t control, uint32_t eventType);

 private:
  void setState(plat::ServiceState state);

  std::atomic<uint32_t> mShutdown{0};
  std::mutex mStatusLock;  // the service main and the control handler both report
  plat::ServiceStatus mStatus;
  bool mStatusHandle = false;
  ThreadEvent mFinishedEvent{true, true};
};
