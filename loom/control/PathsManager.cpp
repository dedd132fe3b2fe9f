/*
 * Settles the paths once, at construction: a missing ui or data folder falls back to the root, a
 * missing tools folder adds nothing.
 */
#include "loom/control/PathsManager.h"

#include <QDir>

PathsManager::PathsManager(const QString& directory) {
  root = QDir(directory).absolutePath();
  QDir ui(directory);
  uiPaths.insert(ui.cd("ui") ? ui.absolutePath() : root);
  QDir data(directory);
  dataPaths.insert(data.cd("data") ? data.absolutePath() : root);
  QDir tools(directory);
  if (tools.cd("tools")) toolPaths.insert(tools.absolutePath());
}
