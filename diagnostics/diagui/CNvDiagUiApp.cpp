/*
 * Runs one dialog from start to close; its outcome never changes the exit code.
 */
#include "diagnostics/diagui/CNvDiagUiApp.h"

#include "diagnostics/diagui/CNvDiagUiDlg.h"
#include "diagnostics/diagui/DiagnosticsTexts.h"

namespace diagui {

int CNvDiagUiApp::initInstance(const QStringList& arguments) {
  CNvDiagUiDlg dialog;
  if (!dialog.prerequisitesMet()) return 0;
  // Set before initDialog(), which binds the texts to the family.
  dialog.setFamilyId(DiagnosticsTexts::readFamilyId(arguments.join(QLatin1Char(' '))));
  dialog.initDialog();
  dialog.exec();
  return 0;
}

}  // namespace diagui
