#pragma once
// Whole-folder copies and moves, and the lists of local and network drives.
#include <QByteArray>
#include <QString>
#include <QStringList>

// Copies (or moves) the content of the source folder into the target folder,
// which ends with "/". True when every entry was copied (and, when moving,
// removed). A moved entry is removed only once its copy is complete; an
// existing target file is replaced only through a copy beside it and a rename;
// a link to a folder is recreated as a link.
bool CopyFolderTree(const QString& source, const QString& target, bool move, bool overwrite);

// Drive roots of the wanted kinds ("," separated Windows drive-type numbers;
// 3, fixed, always added): mount points, with a final "/". Kept for the process:
// rebuilt only on the first call or with refresh.
QStringList GetDrives(const QString& wantedTypes, bool refresh);
// The drive roots a /proc/self/mountinfo text gives for the wanted kinds.
QStringList DrivesFromMountInfo(const QByteArray& mountInfo, const QStringList& wantedTypes);
// The user's persistent network connections: the sub-key names of HKCU "Network".
QStringList NetworkDriveList();
