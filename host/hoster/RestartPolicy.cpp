/*
 * Decides whether a crashed host is restarted and writes the launcher's arguments for it.
 * NextRestartCount() gives the new count, and BuildCrashLauncherArguments() packs the texts one
 * after another into the caller's buffer without allocating. CrashLauncherArguments() wraps this
 * with a buffer of its own.
 */
#include "host/hoster/RestartPolicy.h"

#include <cstring>

namespace {

// Once ok is false it stays false, so the caller may write everything and check once at the end.
struct Writer {
  char* at;
  char* end;
  bool ok = true;
  void text(const char* s) {
    while (*s) {
      if (at >= end) {
        ok = false;
        return;
      }
      *at++ = *s++;
    }
  }
  void number(unsigned long long v) {
    // Digits come out lowest first and are written backwards; 24 places hold the 20 digits of the
    // largest 64-bit number.
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) {
      char one[2] = {digits[--n], 0};
      text(one);
    }
  }
  const char* finish(char*& start) {
    if (at >= end) {
      ok = false;
      return "";
    }
    *at++ = '\0';
    const char* s = start;
    start = at;
    return s;
  }
};

}  // namespace

std::string OwnArgumentsWithoutRestarts(const std::string& arguments) {
  // Cutting here keeps old restart values from piling up, as each restart appends new ones.
  size_t at = arguments.find(" -restarts:");
  return at == std::string::npos ? arguments : arguments.substr(0, at);
}

int NextRestartCount(const RestartPlan& plan, uint32_t now) {
  if (plan.forkedHost) return 0;
  const int r = plan.restarts;
  if (r > 0) {
    // A tick below restartTime means the 32-bit counter wrapped; unsigned subtraction still yields
    // a small distance.
    uint32_t elapsed = now >= plan.restartTime ? now - plan.restartTime : now - plan.restartTime - 1;
    // Whole seconds are compared: with 300, a run of 300999 ms keeps the count and one of 301000
    // ms starts again at 1.
    if (elapsed / 1000 > plan.secondsToClear) return 1;
  }
  // With a maximum of 3, a count of 2 gives 3 and a count of 3 gives 0, no restart. Negative
  // counts are tested first because the cast would make them huge; -1 gives 0.
  if (r < 0 || static_cast<uint32_t>(r) < plan.maximumRestarts) return r + 1;
  return 0;
}

bool BuildCrashLauncherArguments(const RestartPlan& plan, uint32_t now, char* buffer, size_t size,
                                 const char* argv[6]) {
  int n = NextRestartCount(plan, now);
  if (n <= 0 || plan.launcherPath.empty() || plan.ownPath.empty()) return false;
  Writer w{buffer, buffer + size};
  char* start = buffer;
  w.text(plan.launcherPath.c_str());
  argv[0] = w.finish(start);
  w.text("/p\"");
  w.text(plan.ownArguments.c_str());
  w.text(" -restarts:");
  w.number(static_cast<unsigned>(n));
  w.text(" -restartTime:");
  w.number(now);
  w.text("\"");
  argv[1] = w.finish(start);
  w.text("/wp");
  w.number(static_cast<unsigned long>(plan.pid));
  argv[2] = w.finish(start);
  if (plan.service) {
    w.text("/lsnvhoster");
  } else {
    w.text("/la\"");
    w.text(plan.ownPath.c_str());
    w.text("\"");
  }
  argv[3] = w.finish(start);
  argv[4] = nullptr;
  return w.ok;
}

std::vector<std::string> CrashLauncherArguments(const RestartPlan& plan, uint32_t now) {
  // The 128 spare bytes cover the fixed words, the numbers and the terminators, which need about
  // 80 at most.
  std::vector<char> buffer(plan.launcherPath.size() + plan.ownPath.size() +
                           plan.ownArguments.size() + 128);
  const char* argv[6] = {};
  if (!BuildCrashLauncherArguments(plan, now, buffer.data(), buffer.size(), argv)) return {};
  std::vector<std::string> out;
  for (int i = 0; argv[i]; ++i) out.emplace_back(argv[i]);
  return out;
}

std::vector<std::string> EventLauncherArguments(const RestartPlan& plan) {
  return {plan.launcherPath, "/p\"" + plan.ownArguments + "\"", "/weGlobal\\RestartKELHosters",
          "/la\"" + plan.ownPath + "\""};
}
