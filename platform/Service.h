#pragma once
// Services: a Windows service is a program run by the machine's service
// manager. Its unit file "<name>.service" lies in the unit folder
// (/etc/systemd/system; under PLAT_ROOT: PLAT_ROOT/systemd). systemctl runs it
// when the machine has one; under PLAT_ROOT, or without systemctl, a small
// stand-in starts the unit's ExecStart as a process of its own, which it tracks
// by a file in the runtime folder ("service/<name>.pid").
//
// The service's own side is ServiceDispatcher: it runs only in a process the
// manager started (systemd, or the stand-in, which marks its process with
// PLAT_SERVICE_NAME), turns SIGTERM into a stop control and takes the
// stand-in's control requests on a socket in the runtime folder
// ("service/<name>.ctl"), from the same user or root only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace plat {

// Service states, as Windows numbers them.
enum class ServiceState : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};

// The dispatcher's answer in a process no service manager started.
inline constexpr Result kFailedServiceControllerConnect = 1063;

// Controls, as Windows numbers them.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;
inline constexpr uint32_t kServiceControlPowerEvent = 13;

// The status a service reports, field by field as Windows holds it.
struct ServiceStatus {
  uint32_t serviceType = 0x10;
  uint32_t currentState = static_cast<uint32_t>(ServiceState::Stopped);
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// The service's side, in the program the manager runs.
class ServiceDispatcher {
 public:
  using Main = std::function<void()>;
  // (control, event type) -> the answer given to whoever sent the control.
  using Handler = std::function<uint32_t(uint32_t control, uint32_t eventType)>;

  // Runs main on a thread of its own and returns once it returned (kSuccess),
  // or kFailedServiceControllerConnect at once when no service manager
  // started this process as the named service.
  static Result Run(std::string_view name, const Main& main);
  // Called by main: from now until Run returns, SIGTERM reaches the handler
  // as a stop (as a shutdown while the machine stops), and so do the
  // stand-in's control requests.
  static Result RegisterHandler(std::string_view name, Handler handler);
  // Publishes the service's status (Service::QueryStatus reads it).
  static Result SetStatus(const ServiceStatus& status);
};

class Service {
 public:
  // kSuccess when the service is installed, kServiceDoesNotExist when not,
  // kInvalidName for a name that cannot be a unit's.
  static Result Open(std::string_view name);
  // Fails (kAccessDenied, or why the runtime folder cannot be used) when the
  // state cannot be looked at: never "stopped" for a service that may run.
  static Result QueryState(std::string_view name, ServiceState& state);
  // Starts the service without waiting for it to run; kServiceAlreadyRunning.
  static Result Start(std::string_view name, std::string* error = nullptr);
  // Asks it to stop and waits up to timeoutMs; kServiceNotActive when not running.
  static Result Stop(std::string_view name, int timeoutMs);

  // Sends a control to the running service through the stand-in and returns
  // its handler's answer and the status after it; kServiceNotActive when the
  // service takes no controls.
  static Result Control(std::string_view name, uint32_t control, uint32_t& answer,
                        ServiceStatus* status = nullptr);
  // The status the service last published; a service that is not running is
  // stopped, with the exit code it last reported.
  static Result QueryStatus(std::string_view name, ServiceStatus& status);

  // The folder of the unit files.
  static std::string UnitFolder();
};

}  // namespace plat
