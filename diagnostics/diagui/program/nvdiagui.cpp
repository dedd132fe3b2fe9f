// nvdiagui: gathers diagnostic information for support with the collector.
#include <QApplication>

#include "diagnostics/diagui/CNvDiagUiApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return diagui::CNvDiagUiApp::initInstance(QCoreApplication::arguments());
}
