#pragma once
// The toolkit's zip tool: pack a list of files or a folder tree into a new
// archive, and extract an archive into a folder.
#include <QString>
#include <QStringList>

class C_KWZip {
 public:
  static bool ZipFiles(QStringList files, QString archive);
  static bool ZipFolder(QString folder, QString archive, QString excluded);
  static bool UnzipArchive(QString destination, QString archive);
  static void CollectFolderEntries(QStringList& entries, const QString& root, const QString& relative,
                                   const QString& exclusion);
};
