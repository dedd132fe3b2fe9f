#pragma once
// Path texts. Both "/" and the backslash count as separators; where a rule looks
// for the last separator it takes the last "/" and only without one the last
// backslash.
#include <QString>

QString DirectoryOfPath(const QString& path);
QString FileNameOfPath(const QString& path);
QString LastPathComponent(const QString& path);
QString FileExtension(const QString& path);
void CleanPath(QString& folder);
// Short and long name forms of the Windows file system; on this system a path has
// only one form, so both return it as it is.
QString ShortPathName(const QString& path);
QString LongPathName(const QString& path);
// "Disque local", "Lecteur reseau" or "Unite amovible" (translated) for a drive
// root, the empty text for any other kind or for a path that is no drive root.
QString DriveTypeName(const QString& root);
