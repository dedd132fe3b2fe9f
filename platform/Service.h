#pragma once
// Services: a Windows service is a program run by the machine's service
// manager. Its unit file "<name>.service" lies in the unit folder
// (/etc/systemd/system; under PLAT_ROOT: PLAT_ROOT/systemd). systemctl runs it
// when the machine has one; under PLAT_ROOT, or without systemctl, a small
// stand-in starts the unit's ExecStart as a process of its own, which it tracks
// by a file in the runtime folder ("service/<name>.pid").
#include <cstdint>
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

class Service {
 public:
  // kSuccess when the service is installed, kServiceDoesNotExist when not,
  // kInvalidName for a name that cannot be a unit's.
  static Result Open(std::string_view name);
  static Result QueryState(std::string_view name, ServiceState& state);
  // Starts the service without waiting for it to run; kServiceAlreadyRunning.
  static Result Start(std::string_view name, std::string* error = nullptr);
  // Asks it to stop and waits up to timeoutMs; kServiceNotActive when not running.
  static Result Stop(std::string_view name, int timeoutMs);

  // The folder of the unit files.
  static std::string UnitFolder();
};

}  // namespace plat
