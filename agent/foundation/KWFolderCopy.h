#pragma once
// Whole-folder copies and moves, and the lists of local and network drives.
#include <QByteArray>
#include <QString>
#include <QStringList>

// Copies (or moves) the content of the source folder into the target folder,
// which ends with "/". True when every entry was copied (and, when moving,
// removed). No part of a file is ever left under a name, nor anything beside
// it: a file is written without a name and named once whole, and an existing
// target file is replaced only by a whole copy (the old file whole until
// then). A file past the limit on file sizes is refused ("File too large")
// before a byte of it is written. A link to a folder is recreated as a link.
// A move renames each file within one file system; between two it copies,
// flushes the copies once and only then removes their sources (a failed
// flush takes the new names back and keeps every source).
// A crash of the machine may leave new files (of a copy, not of a move)
// missing, empty or cut short under their names, and some new folders
// missing, as an archive's extraction does; never an overwritten file lost
// (the new one is on the disk before it replaces the old), nor a moved file
// lost from both places.
bool CopyFolderTree(const QString& source, const QString& target, bool move, bool overwrite);

// Drive roots of the wanted kinds ("," separated Windows drive-type numbers;
// 3, fixed, always added): mount points, with a final "/". Kept for the process:
// rebuilt only on the first call or with refresh.
QStringList GetDrives(const QString& wantedTypes, bool refresh);
// The drive roots a /proc/self/mountinfo text gives for the wanted kinds.
QStringList DrivesFromMountInfo(const QByteArray& mountInfo, const QStringList& wantedTypes);
// The user's persistent network connections: the sub-key names of HKCU "Network".
QStringList NetworkDriveList();
