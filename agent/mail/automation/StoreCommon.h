#pragma once
// What the object classes of the Outlook stand-in share: argument readers, the
// cached listings of the store's folders, folder properties and the session.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "agent/mail/automation/AxDispatch.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreFiles.h"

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
QStringList SubFolders(const Dir& dir, bool* ok = nullptr);
// Item files in the order items were added: by the number their name starts
// with, then by name; any kind of entry under an item's name is an item
// (reading it refuses what is no file). Both listings are kept until the
// store or the folder changes, so walking a folder item by item reads its
// directory once. `ok` tells whether the folder could be listed; where not,
// the listing is empty and the refusal kept (StoreFiles.h).
QStringList ItemFiles(const Dir& dir, bool* ok = nullptr);
bool IsItemFile(const QString& name);
// Whether a folder holds a file of that name, from the same kept listing.
bool FolderHasFile(const Dir& dir, const QString& name);

// The "Key=Value" file `name` of the folder: empty when there is none; false
// (the refusal kept) when something else stands there or it cannot be read.
bool ReadPropsFile(const Dir& dir, const QString& name, Props* props);
// The folder's own ".folder", read once while it stays unchanged.
bool ReadFolderProps(const Dir& dir, Props* props);
// Writes the folder's ".folder" with the keys the store keeps there and no
// other: nothing it read of a file it was not meant to read goes back.
bool WriteFolderProps(const Dir& dir, const Props& props, FileId* written = nullptr);

// A free file name for a new item of a folder: one past the highest number;
// empty when the folder's counter cannot be read.
QString NewItemName(const Dir& dir, const QString& ext);
// What keeping a new item's number changed of the folder's counter, so that
// taking the item back leaves the folder as it was.
struct CounterChange {
  bool written = false;  // the counter was raised for the item
  bool existed = false;  // a ".folder" stood there before, holding `before`
  QByteArray before;
  FileId file;  // the ".folder" written
};
// Keeps in the folder's counter that the number of a new item's file is taken.
bool NoteItemAdded(const Dir& dir, const QString& name, CounterChange* change = nullptr);
// Puts the folder's counter back as it was before `change`, while the
// ".folder" there is still the one it wrote.
bool UndoCounter(const Dir& dir, const CounterChange& change);

// The persistent id of a folder of the table's store (ax::StoreFolderId).
bool StoreFolderId(FolderTable& table, const Dir& dir, uint32_t* id);

QString FolderDisplayName(const Dir& dir);
int FolderItemType(const Dir& dir);
// A file-system-safe folder name for a shown name.
QString SafeDirName(const QString& name);

// State every object of one Outlook instance shares.
struct Session {
  QString root;  // the store root, without a trailing "/"
  FolderTablePtr folders;  // every folder of the stores, opened once from the root
  std::weak_ptr<Dispatch> application;
  Dir Open(const QString& path) const { return folders->Open(path); }
};
using SessionPtr = std::shared_ptr<Session>;

DispatchPtr MakeNamespace(const SessionPtr& s);
DispatchPtr MakeFolder(const SessionPtr& s, const Dir& dir);
DispatchPtr MakeItem(const SessionPtr& s, const Dir& dir, const QString& name);

// The first folder, depth first over the stores, marked as that default
// folder; not open when there is none.
Dir FindDefaultFolder(const SessionPtr& s, const Dir& dir, int which, bool isRoot);

}  // namespace ax::store
