#pragma once
// Facts about the machine that identities and machine-bound keys are derived
// from. Tests fix them through the environment: PLAT_VOLUME_SERIAL (decimal,
// or hexadecimal after "0x") and PLAT_ADAPTER_ADDRESS (12 hexadecimal digits,
// colons allowed).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace plat {

class SystemInfo {
 public:
  // The system volume's serial: the low 32 bits of the root file system's id,
  // stable across boots; 0 when it cannot be read.
  static uint32_t VolumeSerial();
  // The address of the first non-loopback network interface in index order;
  // none when there is no such interface.
  static std::optional<std::array<uint8_t, 6>> AdapterAddress();
  // The login name of the process's effective user; empty when it cannot be read.
  static std::string UserName();
  // The millisecond tick count: time since boot (CLOCK_BOOTTIME), low 32 bits,
  // so it wraps after about 49.7 days. PLAT_TICK_OFFSET (decimal milliseconds)
  // is added when set, so tests reach the wrap. Async-signal-safe once called
  // outside a signal handler.
  static uint32_t TickCount();
};

}  // namespace plat
