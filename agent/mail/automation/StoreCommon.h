#pragma once
// What the object classes of the Outlook stand-in share: argument readers, the
// cached listings of the store's folders, folder properties and the session.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "agent/mail/automation/AxDispatch.h"

namespace ax::store {

inline constexpr int kClassMail = 43;
inline constexpr int kClassContact = 40;
inline constexpr int kOlMailItem = 0;
inline constexpr int kOlContactItem = 2;
inline constexpr int kOlFolderInbox = 6;
inline constexpr int kOlFolderContacts = 10;
inline constexpr int kOlRfc822 = 1024;
inline constexpr int kOlContactFile = 9;
inline constexpr char kFolderFile[] = ".folder";

QString ArgText(const QVariant& v);
int ArgInt(const QVariant& v, bool* ok);

// Sub-folders in byte order of their names.
QStringList SubFolders(const QString& dir);
// Item files in the order items were added: by the number their name starts
// with, then by name. Both listings are kept until the store or the folder
// changes, so walking a folder item by item reads its directory once.
QStringList ItemFiles(const QString& dir);
bool IsItemFile(const QString& name);
// Whether a folder holds a file of that name, from the same kept listing.
bool FolderHasFile(const QString& dir, const QString& name);
// A free file name for a new item of a folder: one past the highest number.
QString NewItemPath(const QString& dir, const QString& ext);
// Keeps in the folder's counter that the number of a new item's file is taken.
bool NoteItemAdded(const QString& dir, const QString& file);

QString FolderDisplayName(const QString& dir);
int FolderItemType(const QString& dir);
// A file-system-safe folder name for a shown name.
QString SafeDirName(const QString& name);

// State every object of one Outlook instance shares.
struct Session {
  QString root;  // the store root, without a trailing "/"
  std::weak_ptr<Dispatch> application;
};
using SessionPtr = std::shared_ptr<Session>;

DispatchPtr MakeNamespace(const SessionPtr& s);
DispatchPtr MakeFolder(const SessionPtr& s, const QString& dir);
DispatchPtr MakeItem(const SessionPtr& s, const QString& file);

// The first folder, depth first over the stores, marked as that default folder.
QString FindDefaultFolder(const QString& dir, int which, bool isRoot);

}  // namespace ax::store
