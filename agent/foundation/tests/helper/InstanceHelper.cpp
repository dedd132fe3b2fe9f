// A second process for the foundation tests. The tests copy this program under
// a name of their own, so that no other test's process shares its name.
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <fstream>
#include <string>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWProcessTools.h"
#include "platform/Window.h"

namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path + ".tmp") << text;
  std::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // hold TITLE READY OUT: the first instance, with its window; reports the first message.
  if (mode == "hold" && argc == 5) {
    if (!CheckSingleInstance(QString::fromUtf8(argv[2]))) return 3;
    plat::Window window;
    if (window.Create(argv[2]) != plat::kSuccess) return 4;
    Write(argv[3], "ready");
    plat::WindowMessage m;
    if (window.Receive(m, 15000) != plat::kSuccess) return 5;
    Write(argv[4], std::to_string(m.message) + " " + std::to_string(m.wParam) + " " +
                       std::to_string(m.lParam));
    return 0;
  }
  // check TITLE: a later instance; exit 0 when it is the only one, 1 otherwise.
  if (mode == "check" && argc == 3) return CheckSingleInstance(QString::fromUtf8(argv[2])) ? 0 : 1;
  // closable READY: a window that ends its process when asked to close.
  if (mode == "closable" && argc == 3) {
    plat::Window window;
    if (window.Create("Closable") != plat::kSuccess) return 4;
    Write(argv[2], "ready");
    plat::WindowMessage m;
    while (window.Receive(m, 15000) == plat::kSuccess)
      if (m.message == plat::kWmClose) return 0;
    return 5;
  }
  // query ROOT SUBKEY VALUE OUT [32]: reads through the registry wrapper.
  if (mode == "query" && (argc == 6 || argc == 7)) {
    KWBuild::SetIs32Bit(argc == 7);
    C_KWRegistry reg;
    reg.Open(RootKeyFromName(QString::fromUtf8(argv[2])), QString::fromUtf8(argv[3]));
    bool found = false;
    QString text = reg.QueryString(QString::fromUtf8(argv[4]), found);
    Write(argv[5], (found ? "found:" : "missing:") + text.toStdString());
    return 0;
  }
  return 2;
}
