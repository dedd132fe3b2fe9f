// nvdiagui: gathers diagnostic information for support with the collector.
#include <QApplication>
#include <cstdio>

#include "diagnostics/diagui/CNvDiagUiApp.h"
#include "platform/Session.h"

namespace {

// The toolkit says where it put a runtime folder the login did not give, or
// that it could not make one; the dialog never uses one, so those lines are
// left out, whatever level the toolkit gives them.
QtMessageHandler g_toolkitHandler = nullptr;

void WithoutRuntimeFolderNote(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QStandardPaths: "))) return;
  if (g_toolkitHandler) {
    g_toolkitHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display it can use the toolkit would abort with lines of its
  // own; a person at a shell reads in one line which display and why.
  plat::DisplayCheck display = plat::CheckDisplay();
  if (!display.Usable()) {
    std::fprintf(stderr, "nvdiagui: %s\n", display.Why().c_str());
    return 1;
  }
  g_toolkitHandler = qInstallMessageHandler(WithoutRuntimeFolderNote);
  QApplication app(argc, argv);
  // The toolkit's own connection stands: the check's may go.
  display.Release();
  return diagui::CNvDiagUiApp::initInstance(QCoreApplication::arguments());
}
