#pragma once
// The support tool's application: checks that the collector is there, reads
// the family from the command line and runs the dialog.
#include <QStringList>

namespace diagui {

class CNvDiagUiApp {
 public:
  // Runs the program with a QApplication already made; answers the exit code.
  // Without a collector nothing is shown.
  static int initInstance(const QStringList& arguments);
};

}  // namespace diagui
