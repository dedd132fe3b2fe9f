#pragma once
// The on-disk mail store behind the Outlook stand-in.
//
// Layout below the root (the registry setting HKEY_CURRENT_USER
// "Software\Norvane\MailStore", value "Root"):
//   - every folder of the root is a store; its folder is the store's root folder;
//   - every sub-folder is a mail folder; folders come in byte order of their
//     folder names;
//   - a folder's properties lie in its file ".folder" as "Key=Value" lines:
//     "Name" (shown name; the folder name when absent), "DefaultItemType"
//     (0 mail, 1 appointments, 2 contacts...; 0 when absent),
//     "DefaultFolder" (the olDefaultFolders number it answers for: 6 Inbox,
//     10 Contacts...), "SpecialFolder" (the special-folder type of the
//     Outlook Express and Windows Mail store: 3 deleted items...; 0 when
//     absent), "Id" (its persistent folder id, given on first use) and
//     "NextItem" (the number the next new item takes); a store root's file
//     also keeps "NextFolderId";
//   - the items of a folder are its files in byte order of their names:
//     "*.eml" mail items (RFC 822 messages; Class 43), "*.contact" contact
//     items (Outlook property names and values as "Key=Value" lines; Class 40)
//     and "*.item" other items (all their properties in the file, "Class"
//     among them); "X.eml.props" holds properties of "X.eml" that the message
//     does not carry (Class, Size, SentOn, Subject...), which win over the
//     message's own.
// Item order within a folder is the order of addition: by the number the file
// name starts with. A file is written whole under its name, or not at all.
// Every file of a store is a regular file under its own name: a link, a
// FIFO, a device or a folder there is refused, never followed or waited on
// (StoreFiles.h), and a ".folder" written keeps only the keys above.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace ax {

// The store's root folder; empty when the setting is absent.
QString MailStoreRoot();
// Writes the setting.
bool SetMailStoreRoot(const QString& path);
// The root of the Outlook Express and Windows Mail store (value "OERoot" of
// the same key): a folder tree of the same layout whose root folder has id 0.
QString OEStoreRoot();
bool SetOEStoreRoot(const QString& path);
// The persistent id of a folder of a store: 0 for the store root itself,
// otherwise the id kept in its ".folder", given from the root's counter on
// first use. False when it cannot be kept, or its ".folder" or the root's
// is no file the store may read.
bool StoreFolderId(const QString& storeRoot, const QString& dir, uint32_t* id);
// The special-folder type of a folder ("SpecialFolder"; 0 when absent).
int SpecialFolderType(const QString& dir);
// The persistent id of an item file; 0 when its name has no number.
uint32_t StoreItemId(const QString& file);
// The state word and flag word of a message ("State" and "Flags" of its
// ".props"; 0 when absent).
uint32_t MessageState(const QString& file);
uint32_t MessageFlags(const QString& file);

// The major version of Outlook from HKEY_CLASSES_ROOT "Outlook.Application\CurVer"
// ("Outlook.Application.14" gives "14"); empty when the key or value is missing.
QString OutlookMajorVersion();

// "Key=Value" lines; keys compare without regard to case and keep their order.
class Props {
 public:
  QString Get(const QString& key, bool* found = nullptr) const;
  void Set(const QString& key, const QString& value);
  bool Has(const QString& key) const;
  const QStringList& Keys() const { return m_keys; }
  QByteArray ToBytes() const;
  static Props FromBytes(const QByteArray& bytes);

 private:
  int IndexOf(const QString& key) const;
  QStringList m_keys;
  QStringList m_values;
};

// The "Key=Value" file at a path, its folder opened alone (MailStore's
// objects reach their files through folders opened once, StoreFiles.h):
// empty when it is missing or is no regular file.
Props ReadProps(const QString& path);
// Writes the whole file or nothing (plat::WriteWholeFileAt), in its folder
// opened alone: on a failure (a full disk, a limit on file sizes) what stood
// under the name stays as it was; once the new file has its name it is
// written. Every write, removal and rename of the stand-in raises the store
// generation.
bool WriteFileAtomic(const QString& path, const QByteArray& bytes);
// The same for a file a caller names: whatever stands under the name (a link
// too) is replaced, never followed, and nothing is made through a link.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes);
// The system's error of this thread's last write of the store, 0 when it
// was made: what a failed store or save answers for, as COM keeps a thread's
// error info for the caller of a failed call.
int LastStoreError();
// Sets it to 0, and forgets the last refusal (StoreFiles.h), before a call
// whose failure is to be told apart from earlier ones.
void ClearStoreError();
// A number raised by every change the stand-in makes to a store: listings
// kept from an earlier generation are read again.
uint64_t StoreGeneration();
void BumpStoreGeneration();

// What the stand-in reads from an RFC 822 message.
struct MessageInfo {
  QString subject;
  QDateTime sentOn;       // invalid when the message has no usable Date
  QString senderName;     // the From display name, else its address
  QString senderAddress;
  int attachments = 0;    // body parts marked "Content-Disposition: attachment"
};
MessageInfo ParseMessage(const QByteArray& bytes);

}  // namespace ax
