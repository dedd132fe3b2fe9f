// Record construction by vault and the names of the vaults.
#include <QStringList>
#include <memory>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataBookmarkInfo.h"
#include "agent/records/C_KWDataContactsInfo.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataMailInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/I_KWMetaVaultInfo.h"
#include "agent/records/I_KWVaultInfo.h"

namespace {

// One vault's id with its two names. The display name is the untranslated text, which
// GetVaultDisplayName passes through Translate.
struct VaultName {
  int32_t id;
  const char* logName;  // null: the log line names the id
  const char* displayName;
};

// Lookups go by id, so the order of the rows does not matter but an id must not be repeated.
// Display names do repeat: "My Documents" stands for 1, 13000 and 100001, so a display name cannot
// identify a vault.
constexpr VaultName kVaultNames[] = {
    {0, "ROOT_REMOTE", "Remote Root"},
    {1, "ROOT_REMOTE_MYDOCUMENTS", "My Documents"},
    {2, "ROOT_REMOTE_MYPICTURES", "My Pictures"},
    {3, "ROOT_REMOTE_MYMUSICS", "My Music"},
    {4, "ROOT_REMOTE_MYVIDEOS", "My Videos"},
    {5, "ROOT_REMOTE_MYONLINECOMPUTER", "My online computer"},
    {42, "ROOT_REMOTE_TRASH", "Trash"},
    {10000, "ROOT_REMOTE_MYBACKUP", "My Backup"},
    {11000, "ROOT_REMOTE_MYBACKUP_MAILERS", "Mailers"},
    {11100, "ROOT_REMOTE_MYBACKUP_MAILERS_OUTLOOK", "Outlook"},
    {11200, "ROOT_REMOTE_MYBACKUP_MAILERS_OE", "Outlook Express"},
    {11300, "ROOT_REMOTE_MYBACKUP_MAILERS_THUNDERBIRD", "Thunderbird"},
    {11400, "ROOT_REMOTE_MYBACKUP_MAILERS_WINDOWSMAIL", "Windows Mail"},
    {11500, "ROOT_REMOTE_MYBACKUP_MAILERS_EUDORA", "Eudora"},
    {11600, "ROOT_REMOTE_MYBACKUP_MAILERS_MACMAIL", "Mac Mail"},
    {13000, "ROOT_REMOTE_MYBACKUP_MYDOCUMENTS", "My Documents"},
    {14000, "ROOT_REMOTE_MYBACKUP_MYPICTURES", "My Pictures"},
    {15000, "ROOT_REMOTE_MYBACKUP_MYMUSICS", "My Music"},
    {16000, "ROOT_REMOTE_MYBACKUP_MYVIDEOS", "My Videos"},
    {17000, "ROOT_REMOTE_MYBACKUP_DESKTOP", "Desktop"},
    {18000, "ROOT_REMOTE_MYBACKUP_FAVORITE", "Favorites"},
    {18100, "ROOT_REMOTE_MYBACKUP_FAVORITE_IE", "IE Favorites"},
    {18200, "ROOT_REMOTE_MYBACKUP_FAVORITE_FIREFOX", "Firefox Bookmarks"},
    {18300, "ROOT_REMOTE_MYBACKUP_FAVORITE_SAFARI", "Safari Bookmarks"},
    {18400, "ROOT_REMOTE_MYBACKUP_FAVORITE_CHROME", "Chrome Bookmarks"},
    {18500, "ROOT_REMOTE_MYBACKUP_BOOKMARK_FIREFOX3", "Firefox Bookmarks"},
    {19000, "ROOT_REMOTE_MYBACKUP_WORKSTATION", "Remote Workstation"},
    {20000, "KWVAULT_ROOT_REMOTE_CONTACT", "Contacts"},
    {21000, "KWVAULT_ROOT_REMOTE_CONTACT_OE", "Outlook Express contacts"},
    {22000, "KWVAULT_ROOT_REMOTE_CONTACT_THUNDERBIRD", "Thunderbird contacts"},
    {23000, "KWVAULT_ROOT_REMOTE_CONTACT_OUTLOOK", "Outlook contacts"},
    {24000, "KWVAULT_ROOT_REMOTE_CONTACT_WINCONTACT", "Windows contacts"},
    {25000, "KWVAULT_ROOT_REMOTE_CONTACT_MACCONTACT", "Mac contacts"},
    {100000, "ROOT_LOCAL", "Workstation"},
    {100001, "ROOT_LOCAL_MYDOCUMENTS", "My Documents"},
    {100002, "ROOT_LOCAL_MYPICTURES", "My Pictures"},
    {100003, "ROOT_LOCAL_MYVIDEOS", "My Videos"},
    {100004, "ROOT_LOCAL_MYMUSICS", "My Music"},
    {100005, "ROOT_LOCAL_FAVORITE", "IE Favorites"},
    {100006, "ROOT_LOCAL_DESKTOP", "Desktop"},
    {100007, "ROOT_LOCAL_FAVORITE_FIREFOX", "Firefox Bookmarks"},
    {100008, "ROOT_LOCAL_FAVORITE_SAFARI", "Safari Bookmarks"},
    {100009, "ROOT_LOCAL_FAVORITE_CHROME", "Chrome Bookmarks"},
    {100011, nullptr, "Safari Bookmarks"},
    {100012, nullptr, "Chrome Bookmarks"},
    {100013, "KWVAULT_ROOT_BOOKMARK_FIREFOX3", "Firefox Bookmarks"},
    {101000, "ROOT_MAILER", "Mailers"},
    {101100, "ROOT_MAILER_OE", "Outlook Express"},
    {101200, "ROOT_MAILER_THUNDERBIRD", "Thunderbird"},
    {101300, "ROOT_MAILER_OUTLOOK", "Outlook"},
    {101400, "ROOT_MAILER_EUDORA", "Eudora"},
    {101500, "ROOT_MAILER_WINDOWSMAIL", "Windows Mail"},
    {101600, "ROOT_MAILER_MACMAIL", "Mac Mail"},
    {110000, nullptr, "Contacts"},
    {110100, nullptr, "Outlook Express contacts"},
    {110200, nullptr, "Thunderbird contacts"},
    {110300, nullptr, "Outlook contacts"},
    {110400, nullptr, "Windows contacts"},
    {110500, nullptr, "Mac contacts"},
    {120000, nullptr, "Sharings"},
};

const VaultName* FindVault(int32_t id) {
  for (const VaultName& v : kVaultNames) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

// Null when there is no application centre, so callers must test the result. The registry is
// borrowed and is not deleted here.
I_KWMetaVaultInfo* Registry() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetMetaVaultInfo() : nullptr;
}

}  // namespace

QString IntToText(int32_t value) {
  // Widening to signed 64 bits first carries the sign along: 12 gives "12", but -1 gives
  // "18446744073709551615".
  return NumberToString(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

bool C_KWDataUtils::IsFolder(const I_KWDataInfo* record) {
  return record && record->GetType() == 2;
}

// A null record gives false, since both the cast and IsFolder accept null. The type is tested as
// well as the class because files share the base that holds the full path.
bool C_KWDataUtils::IsRootFolder(const I_KWDataInfo* record) {
  const auto* folder = dynamic_cast<const C_KWDataWithName*>(record);
  return IsFolder(record) && folder && folder->GetFullPath() == QLatin1String("/");
}

// The caller owns the new record. Only the main code of each kind works here: 5, which the serial
// factory also maps to mail, gives null.
I_KWDataInfo* C_KWDataUtils::CreateDataInfo(int32_t kind) {
  switch (kind) {
    case 0:
      return new C_KWDataFileInfo();
    case 1:
      return new C_KWDataMailInfo();
    case 2:
      return new C_KWDataFolderInfo();
    case 3:
      return new C_KWDataBookmarkInfo();
    case 10:
      return new C_KWDataContactsInfo();
    case 12:
      return new C_KWDataRemoteFileInfo();
    default:
      return nullptr;
  }
}

// Null both when there is no registry and when the registry gives a kind that CreateDataInfo does
// not make.
I_KWDataInfo* C_KWDataUtils::CreateDataInfoForVault(int32_t vaultId) {
  I_KWMetaVaultInfo* registry = Registry();
  return registry ? CreateDataInfo(registry->GetVaultDataType(vaultId)) : nullptr;
}

// Three cases are tried in order: conversion to the target's kind, a plain clone within the same
// vault, and a clone with its path moved. The caller owns the record in out. Apart from null
// arguments, a failure leaves out null.
bool C_KWDataUtils::BuildDataInfo(const I_KWDataInfo* record, int32_t targetVaultId,
                                  I_KWDataInfo** out) {
  if (!record || !out) {
    KWLogError(QStringLiteral("C_KWDataUtils::BuildDataInfo() Param are NULL"));
    return false;
  }
  *out = nullptr;
  I_KWMetaVaultInfo* registry = Registry();
  // Both vault infos belong to this function, and the smart pointers free them on every return. A
  // missing registry leaves both null, so one test below covers that case as well as an unknown
  // vault.
  std::unique_ptr<I_KWVaultInfo> source(registry ? registry->GetVautInfo(record->GetVaultID()) : nullptr);
  std::unique_ptr<I_KWVaultInfo> target(registry ? registry->GetVautInfo(targetVaultId) : nullptr);
  if (!source || !target) {
    KWLogError(QStringLiteral("C_KWMetaVaultInfo::BuildDataInfo() cannot get the vault infos"));
    return false;
  }
  // Folders skip the conversion even between different configuration types, so a folder stays a
  // folder and goes on to the clone cases.
  if (!IsFolder(record) && source->GetType() != target->GetType()) {
    std::unique_ptr<I_KWDataInfo> made(CreateDataInfoForVault(targetVaultId));
    // If the new record cannot be made from the source, it is freed here and out stays null. When
    // the target's kind is 12, a mail arrives as a remote file whose name SetSource builds from
    // the subject and id.
    if (!made || !made->SetSource(record, targetVaultId)) return false;
    *out = made.release();
    return true;
  }
  if (targetVaultId == record->GetVaultID()) {
    *out = record->Clone();
    return true;
  }
  // The path is made whole under the source's root and then cut at the target's. With source root
  // "D:/a/b/", path "/x.txt" and target root "D:/a/", the joined text is "D:/a/b//x.txt", the
  // double slash is reduced, and the cut at 4 leaves "/b/x.txt".
  QString full = source->GetText() + record->GetPath();
  const QString root = target->GetText();
  if (root.startsWith(QLatin1Char('/')) && full.startsWith(QLatin1Char('/'))) full.remove(0, 1);
  full.replace(QStringLiteral("//"), QStringLiteral("/"));
  // The clone starts with the record's own path and keeps it when the joined path does not lie
  // under the target's root; then only the vault id changes. An empty root matches any path, and
  // the lower bound of 0 keeps the cut from starting at -1.
  I_KWDataInfo* moved = record->Clone();
  moved->SetVaultID(targetVaultId);
  // The rest keeps the slash that ends the target's root.
  if (full.startsWith(root)) moved->SetPath(full.mid(qMax<qsizetype>(0, root.size() - 1)));
  *out = moved;
  return true;
}

// Rewrites the caller's path as well as returning the id, so a caller that still needs the full
// path must keep a copy.
int32_t C_KWDataUtils::GetLocalVaultID(QString& path) {
  struct Root {
    QString folder;
    int32_t id;
  };
  // Pictures, music and videos first: they often lie inside the documents.
  const Root roots[] = {{PicturesFolder(), 100002}, {MusicFolder(), 100004},
                        {VideosFolder(), 100003},   {DocumentsFolder(), 100001},
                        {DesktopFolder(), 100006},  {FavoritesFolder(), 100005}};
  // Folders are compared without regard to case, but the cut is made in the original path, so the
  // rest keeps its case.
  const QString lower = path.toLower();
  for (const Root& root : roots) {
    // A folder the system does not name would match every path.
    if (root.folder.isEmpty() || !lower.startsWith(root.folder.toLower())) continue;
    // One character of the folder is left in place, which works because the folder text is taken
    // to end with a slash. With documents at "D:/Docs/", "D:/Docs/a.txt" loses 7 characters and
    // becomes "/a.txt" in vault 100001.
    path.remove(0, root.folder.size() - 1);
    return root.id;
  }
  // A path under none of the folders belongs to the workstation as a whole and keeps its drive:
  // "E:/x.txt" becomes "/E:/x.txt".
  path.prepend(QLatin1Char('/'));
  return 100000;
}

QString C_KWDataUtils::GetVaultDisplayName(int32_t vaultId) {
  const VaultName* vault = FindVault(vaultId);
  // The text for an id that is not in the table is returned as it stands, without translation.
  return vault ? Translate(vault->displayName) : QStringLiteral("Unknown Vault");
}

QString C_KWDataUtils::GetVaultLogName(int32_t vaultId) {
  const VaultName* vault = FindVault(vaultId);
  if (vault && vault->logName) return QStringLiteral("Vault: ") + QLatin1String(vault->logName);
  // Reached by ids outside the table and by rows without a log name: 100011 gives "Vault: 100011",
  // while 42 has a name and gives "Vault: ROOT_REMOTE_TRASH". The id is printed unsigned, so -1
  // shows as 4294967295.
  return QStringLiteral("Vault: ") + QString::number(static_cast<uint32_t>(vaultId));
}
