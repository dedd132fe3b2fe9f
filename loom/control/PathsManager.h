/*
 * Holds paths that do not change after construction: one each for UI and data, one or none for
 * tools; the getters hand out copies of the sets.
 */
#pragma once
// The application directory and its standard sub-directories.
#include <QSet>
#include <QString>

class PathsManager {
 public:
  explicit PathsManager(const QString& directory);
  virtual ~PathsManager() {}
  QString GetApplicationPath() const { return root; }
  QSet<QString> GetUiPaths() const { return uiPaths; }
  QSet<QString> GetDataPaths() const { return dataPaths; }
  QSet<QString> GetToolPaths() const { return toolPaths; }

 private:
  QString root;
  QSet<QString> uiPaths;
  QSet<QString> dataPaths;
  QSet<QString> toolPaths;
};
