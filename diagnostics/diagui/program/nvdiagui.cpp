// nvdiagui: gathers diagnostic information for support with the collector.
#include <QApplication>
#include <cstdio>

#include "diagnostics/diagui/CNvDiagUiApp.h"
#include "platform/Session.h"

int main(int argc, char** argv) {
  // Without a display the toolkit would abort with lines of its own; a person
  // at a shell reads in one line what to set.
  if (!plat::HasDisplay()) {
    std::fprintf(stderr, "nvdiagui: %s\n", plat::kNoDisplayAdvice);
    return 1;
  }
  QApplication app(argc, argv);
  return diagui::CNvDiagUiApp::initInstance(QCoreApplication::arguments());
}
