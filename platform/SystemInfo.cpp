/*
 * Each fact comes straight from the system, and a failed lookup becomes a zero, an empty string or
 * no value. The serial and the address look at their environment variable first and leave the
 * system alone when it is set and not empty. Nothing is remembered between calls but the tick
 * offset, read on the first tick count.
 */
#include "platform/SystemInfo.h"

#include <net/if.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace plat {

namespace {

// Separators are dropped wherever they stand, and exactly 12 hexadecimal digits must remain. Empty
// text therefore fails, which is how an unreadable address file is passed over.
std::optional<std::array<uint8_t, 6>> ParseAddress(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += c;
  }
  if (hex.size() != 12) return std::nullopt;
  std::array<uint8_t, 6> bytes{};
  for (size_t i = 0; i < 6; ++i)
    bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
  return bytes;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

uint32_t SystemInfo::VolumeSerial() {
  if (const char* forced = std::getenv("PLAT_VOLUME_SERIAL"); forced && *forced) {
    return static_cast<uint32_t>(std::strtoull(forced, nullptr, 0));
  }
  struct statvfs info {};
  if (::statvfs("/", &info) != 0) return 0;
  return static_cast<uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

std::optional<std::array<uint8_t, 6>> SystemInfo::AdapterAddress() {
  // A forced address that does not parse gives no address at all: the real interfaces are not
  // tried after it.
  if (const char* forced = std::getenv("PLAT_ADAPTER_ADDRESS"); forced && *forced)
    return ParseAddress(forced);
  struct if_nameindex* list = ::if_nameindex();
  if (!list) return std::nullopt;
  std::vector<std::pair<unsigned, std::string>> interfaces;
  for (auto* p = list; p->if_index != 0 && p->if_name; ++p)
    interfaces.emplace_back(p->if_index, p->if_name);
  ::if_freenameindex(list);
  // Pairs compare by index first, so the answer does not depend on the order in which the system
  // lists the interfaces.
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& [index, name] : interfaces) {
    const std::string base = "/sys/class/net/" + name;
    // ARPHRD_LOOPBACK
    if (ReadLine(base + "/type") == "772") continue;
    if (auto address = ParseAddress(ReadLine(base + "/address"))) return address;
  }
  return std::nullopt;
}

std::string SystemInfo::UserName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::string();
  // The name points into the local buffer, so it is copied before returning.
  return found->pw_name ? std::string(found->pw_name) : std::string();
}

uint32_t SystemInfo::TickCount() {
  // Read once: getenv is not safe inside a signal handler.
  static const uint64_t offset = [] {
    const char* v = std::getenv("PLAT_TICK_OFFSET");
    return v ? std::strtoull(v, nullptr, 10) : 0ull;
  }();
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The sum is made in 64 bits and then cut: 5 ms with an offset of 4294967295 gives 4.
  return static_cast<uint32_t>(ms + offset);
}

}  // namespace plat
