#pragma once
// A collector base folder of the test's own, with the stand-in collector in
// it, the registry pointing at it, and a temporary folder and desktop of the
// test's own.
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QSize>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "test/support/TestSupport.h"

namespace diaguitest {

// The offscreen screens the dialogs are shown on, side by side, the first one
// the primary: the small screens a window must stay within.
inline const std::vector<QSize>& Screens() {
  static const std::vector<QSize> screens = {{800, 600}, {800, 800}, {1280, 800}};
  return screens;
}

inline void EnsureApplication() {
  if (!QApplication::instance()) {
    // The offscreen platform reads its screens from a file when it starts.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && std::string(platform) == "offscreen";
    std::string config = "{\"screens\": [";
    int x = 0;
    for (const QSize& size : Screens()) {
      config += (x ? ", " : "") + std::string("{\"name\": \"screen") + std::to_string(x) + "\", \"x\": " +
                std::to_string(x) + ", \"y\": 0, \"width\": " + std::to_string(size.width()) +
                ", \"height\": " + std::to_string(size.height()) + ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}";
      x += size.width();
    }
    config += "]}";
    const std::string file = nvtest::MakeTempDir("screens") + "/screens.json";
    std::ofstream(file) << config;
    if (offscreen) ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).c_str(), 1);
    static int argc = 1;
    static char name[] = "diagui_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    std::filesystem::remove(file);
  }
}

inline void SetText(plat::RegRoot root, const char* key, const char* value, const std::string& text) {
  plat::RegKey k;
  plat::RegKey::Create(root, key, plat::kKeyAllAccess, k);
  k.SetValue(value, plat::kRegSz, text.c_str(), text.size() + 1);
}

struct CollectorSetup {
  std::string base;     // holds diagnostics/nvdiag
  std::string tmp;      // TMPDIR of the collector
  std::string desktop;  // the user's desktop
  std::string pids;     // where the collector writes its process ids
  std::string gate;

  CollectorSetup() {
    base = nvtest::MakeTempDir("base");
    std::filesystem::create_directories(base + "/diagnostics");
    std::filesystem::copy_file(NV_COLLECTOR, base + "/diagnostics/nvdiag");
    tmp = nvtest::MakeTempDir("tmp");
    desktop = nvtest::MakeTempDir("desktop");
    pids = tmp + "/../pids-" + std::filesystem::path(tmp).filename().string();
    gate = tmp + "/../gate-" + std::filesystem::path(tmp).filename().string();
    SetText(plat::RegRoot::LocalMachine, "Software\\Norvane\\Tidewell Agent", "InstallPath", base);
    SetText(plat::RegRoot::CurrentUser,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop",
            desktop);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("NVDIAG_TEST_PIDS", pids.c_str(), 1);
    ::unsetenv("NVDIAG_TEST_MODE");
    ::unsetenv("NVDIAG_TEST_GATE");
  }
  void Mode(const char* mode) { ::setenv("NVDIAG_TEST_MODE", mode, 1); }
  void UseGate() { ::setenv("NVDIAG_TEST_GATE", gate.c_str(), 1); }
  void Open(int n) { nvtest::WriteFile(gate + "." + std::to_string(n), ""); }

  std::vector<pid_t> Pids() const {
    std::vector<pid_t> out;
    std::ifstream in(pids);
    long v = 0;
    while (in >> v) out.push_back(static_cast<pid_t>(v));
    return out;
  }
};

// Gone or a zombie (an orphan whose reaper has not come yet).
inline bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = nvtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace diaguitest
