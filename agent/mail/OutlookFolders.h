#pragma once
// Outlook folder paths: the mail-folder tree as a list file, the resolution of
// a path to a folder object, the names of the top-level mail folders, the
// existence test and the creation of a path. A path names a folder from its
// store's name on, components separated by "\" or "/", compared by exact
// name and followed only through mail folders.
#include <QString>

class AxObject;
class StringFile;

// Slashes become backslashes; backslashes and double quotes are removed at both ends.
QString NormalizeOutlookPath(const QString& path);

bool GetOutlookFoldersList(const QString& listPath);
// Lists the mail sub-folders of a folder depth first. False when the cancel
// flag cut the walk short (the records written so far stay).
bool AddOutlookFolder(AxObject* folder, StringFile* list, int index);
// Resolves a path from a root object; on true the root reference is replaced
// by the folder found, which lives in the ownership tree of the root.
bool FolderToMAPIFolder(QString path, AxObject*& root);
bool GetPersonalFoldersName(const QString& outputPath);
bool OutlookFolderExists(QString path);
// The folder of a path, created level by level where missing; null on failure.
// The folder lives in the session, which stays open on success.
AxObject* CreateOutlookFolder(QString path);
// Removes again the levels the last CreateOutlookFolder made for `folder`
// (the folder it answered), deepest first, each only while it holds nothing:
// a restore into them that failed leaves the store as it was.
void RemoveFoldersMadeFor(AxObject* folder);
