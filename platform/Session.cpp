#include "platform/Session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace plat {

bool ProcessSessionId(uint32_t& id) {
  const char* text = std::getenv("PLAT_SESSION_ID");
  if (!text) {
    id = static_cast<uint32_t>(::getuid());
    return true;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace plat
