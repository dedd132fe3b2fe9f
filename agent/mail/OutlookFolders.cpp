#include "agent/mail/OutlookFolders.h"

#include <QFile>
#include <QStringList>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/OutputCheck.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/records/StringFile.h"
#include "platform/WholeFile.h"

#include <cerrno>
#include <string_view>

namespace {

constexpr int kOlFolderInbox = 6;

bool IsValid(const AxObject* o) { return o && !o->isNull(); }

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

// An integer property, with whether it could be read.
int IntProperty(const AxObject* o, const char* name, bool* ok) {
  const QVariant v = o->property(name);
  *ok = false;
  if (!v.isValid()) return 0;
  return v.toInt(ok);
}

// Whether a sub-folder is a mail folder; other folders are left out with their sub-trees.
bool IsMailFolder(const AxObject* folder) {
  bool ok = false;
  const int type = IntProperty(folder, "DefaultItemType", &ok);
  return ok && type == 0;
}

// Sub-folder `j` of a Folders collection when it is a mail folder; null otherwise,
// the object fetched already let go.
AxObject* MailSubFolder(AxObject* folders, int j) {
  AxObject* sub = folders->querySubObject("item(int)", j);
  if (IsValid(sub) && IsMailFolder(sub)) return sub;
  delete sub;
  return nullptr;
}

QStringList SplitPath(const QString& path) { return path.split(QLatin1Char('\\'), Qt::KeepEmptyParts); }

// Whether the registered Outlook is version 14 or newer ("Outlook.Application.14").
bool IsNewerOutlook() {
  Registre registry;
  plat::RegKey key;
  bool newer = false;
  if (registry.Open(RootKey::ClassesRoot, QStringLiteral("Outlook.Application\\CurVer"), key)) {
    bool found = false;
    const QString value = registry.QueryString(key, QString(), found);
    if (found) {
      const QStringList parts = value.split(QLatin1Char('.'), Qt::KeepEmptyParts);
      newer = parts.size() == 3 && IsInteger(parts[2]) && parts[2].toLongLong() >= 14;
    }
    registry.Close(key);
  }
  return newer;
}

// The Inbox of the default store, fetched from the session's namespace.
AxObject* FetchInbox() {
  return OutlookSessionNamespace()->querySubObject("GetDefaultFolder(int)", kOlFolderInbox);
}

// The Inbox, or null with the failure logged; every caller logs it under the
// same function name.
AxObject* FetchInboxOrLog() {
  AxObject* inbox = FetchInbox();
  if (IsValid(inbox)) return inbox;
  // A folder or file of the store that could not be read on the way (the
  // Inbox's own ".folder" among them) is the reason a person reads first.
  StoreRefused();
  KWLogError(QStringLiteral("GetPersonalFoldersName() -> can't retrieve MAPI Folders"));
  delete inbox;
  return nullptr;
}

}  // namespace

QString NormalizeOutlookPath(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('/'), QLatin1Char('\\'));
  qsizetype start = 0;
  while (start < p.size() && (p[start] == QLatin1Char('\\') || p[start] == QLatin1Char('"'))) ++start;
  qsizetype end = p.size();
  while (end > start && (p[end - 1] == QLatin1Char('\\') || p[end - 1] == QLatin1Char('"'))) --end;
  return p.mid(start, end - start);
}

bool GetOutlookFoldersList(const QString& listPath) {
  if (IsCancelRequested()) return false;
  StringFile list(listPath, true, false, true);
  // A list that could not be opened is no tree, whatever the walk finds.
  if (!list.IsOpen()) return false;
  if (!OpenOutlookSession()) return false;
  LogInfo(QStringLiteral("GetOutlookFoldersList() -> namespace OK, adding folders"));
  ax::ClearStoreError();
  // A walk that the cancel flag cut short is no complete tree: the caller must
  // not take the shorter list for the whole profile.
  const bool complete = AddOutlookFolder(OutlookSessionNamespace(), &list, 1);
  CloseOutlookSession();
  if (StoreRefused()) return false;
  return list.Finish() && complete && mailverbs::IsRegularFile(listPath);
}

bool AddOutlookFolder(AxObject* folder, StringFile* list, int index) {
  if (!IsValid(folder)) {
    KWLogError(QStringLiteral("AddOutlookFolder -> bad par_folder"));
    return true;
  }
  AxObject* folders = folder->querySubObject("Folders");
  if (!IsValid(folders)) {
    delete folders;
    return true;
  }
  bool ok = false;
  const int count = IntProperty(folders, "Count", &ok);
  if (!ok || count == 0) {
    delete folders;
    return true;
  }
  const int parent = index == 1 ? 0 : index;
  int running = index;
  for (int j = 1; j <= count; ++j) {
    if (IsCancelRequested()) {
      delete folders;
      return false;
    }
    AxObject* sub = MailSubFolder(folders, j);
    if (!sub) continue;
    ++running;
    const QString name = sub->property("Name").toString();
    list->Add(JoinList({QString::number(running), name, QString::number(parent)}, '|'));
    const bool complete = AddOutlookFolder(sub, list, running);
    delete sub;
    if (!complete) {
      delete folders;
      return false;
    }
  }
  delete folders;
  return true;
}

bool FolderToMAPIFolder(QString path, AxObject*& root) {
  if (path == QLatin1String("/") || path == QLatin1String("//")) return false;
  if (!IsValid(root)) {
    KWLogError(QStringLiteral("FolderToMAPIFolder -> passed NULL par_MAPIFolder"));
    return false;
  }
  QString rootPath = root->property("FolderPath").toString();
  while (rootPath.startsWith(QLatin1Char('\\'))) rootPath.remove(0, 1);
  path = NormalizeOutlookPath(path);
  if (path == rootPath) return true;

  const QStringList p = SplitPath(path);
  const QStringList q = SplitPath(rootPath);
  qsizetype k = 0;
  while (k < p.size() && k < q.size() && p[k] == q[k]) ++k;
  // A path that names the root's ancestor has nothing left to look for.
  if (k >= p.size()) return false;

  AxObject* folders = root->querySubObject("Folders");
  if (!IsValid(folders)) {
    delete folders;
    return false;
  }
  bool ok = false;
  const int count = IntProperty(folders, "Count", &ok);
  if (!ok) {
    delete folders;
    return false;
  }
  for (int j = 1; j <= count; ++j) {
    if (IsCancelRequested()) {
      delete folders;
      return false;
    }
    AxObject* sub = MailSubFolder(folders, j);
    if (!sub) continue;
    if (sub->property("Name").toString() == p[k]) {
      // The first mail folder of the name decides; the objects on the way to
      // the folder found stay alive in the root's tree.
      AxObject* found = sub;
      if (FolderToMAPIFolder(path, found)) {
        root = found;
        return true;
      }
      delete sub;
      break;
    }
    delete sub;
  }
  delete folders;
  return false;
}

bool GetPersonalFoldersName(const QString& outputPath) {
  // A file with content is kept; only a regular file has content (a folder
  // under the name has a size, and is refused before this runs).
  if (mailverbs::IsFileWithContent(outputPath)) return true;
  if (!OpenOutlookSession()) return false;
  AxObject* inbox = FetchInboxOrLog();
  if (!inbox) {
    CloseOutlookSession();
    return false;
  }
  AxObject* storeRoot = inbox->querySubObject("Parent");
  AxObject* above = IsValid(storeRoot) ? storeRoot->querySubObject("Parent") : nullptr;
  if (!IsValid(above)) {
    KWLogError(QStringLiteral("GetPersonalFoldersName() -> can't retrieve personnals folders"));
    delete inbox;
    CloseOutlookSession();
    return false;
  }
  AxObject* folders = above->querySubObject("Folders");
  if (!IsValid(folders)) {
    KWLogError(QStringLiteral("GetPersonalFoldersName() -> can't find any subfolder in root"));
    delete folders;
    delete inbox;
    CloseOutlookSession();
    return false;
  }
  bool ok = false;
  const int count = IntProperty(folders, "Count", &ok);
  QString text;
  for (int i = 1; i <= count; ++i) {
    AxObject* sub = MailSubFolder(folders, i);
    if (!sub) continue;
    const QString name = sub->property("Name").toString().section(QLatin1Char('\\'), 0, 0);
    if (i != 1) text += QLatin1String("|#|");
    text += name;
    delete sub;
  }
  // Made anew and whole, or not at all: what stood under the name (an empty
  // file, a link, which is replaced and never followed) stays as it was when
  // the file cannot be written whole.
  const QByteArray bytes = text.toUtf8();
  plat::WholeFileOptions fresh;
  fresh.keepMode = false;
  plat::AfterName after;
  fresh.afterName = &after;
  if (!plat::WriteWholeFile(QFile::encodeName(outputPath).toStdString(),
                            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), fresh)) {
    mailverbs::NoteNotMade(outputPath, errno != 0 ? errno : EIO);
    KWLogError(QStringLiteral("GetPersonalFoldersName() -> couldn't write to output file"));
    delete folders;
    delete inbox;
    CloseOutlookSession();
    return false;
  }
  // Written: what failed after the name changes nothing there, and is noted.
  if (after)
    LogInfo(QStringLiteral("GetPersonalFoldersName() -> output file written; ") + QString::fromStdString(after.Text()));
  LogInfo(QStringLiteral("GetPersonalFoldersName() -> localized Personal Folders name is ") + text);
  delete folders;
  delete inbox;
  CloseOutlookSession();
  return true;
}

namespace {

// Opens the session and fetches the folder that paths start from: the default
// store's root folder, or the level above the stores on older Outlook versions.
// A path that leaves out the default store's name gets it. The Inbox owns the
// root; on failure everything is released and logged under `caller`.
bool OpenFolderRoot(const QString& caller, bool aboveStores, QString& path, AxObject*& inbox,
                    AxObject*& root) {
  path = NormalizeOutlookPath(path);
  if (!OpenOutlookSession()) return false;
  inbox = FetchInboxOrLog();
  if (!inbox) {
    CloseOutlookSession();
    return false;
  }
  root = inbox->querySubObject("Parent");
  if (aboveStores) root = IsValid(root) ? root->querySubObject("Parent") : root;
  if (!IsValid(root)) {
    KWLogError(caller + QStringLiteral(" -> can't retrieve personnals folders"));
    delete inbox;
    CloseOutlookSession();
    return false;
  }
  const QStringList p = SplitPath(path);
  const QStringList n = SplitPath(root->property("Name").toString());
  if (p.isEmpty() || n.isEmpty()) {
    KWLogError(caller + QStringLiteral(" -> bad paths"));
    delete inbox;
    CloseOutlookSession();
    return false;
  }
  if (p[0] != n[0]) path = n[0] + QLatin1Char('\\') + path;
  return true;
}

}  // namespace

bool OutlookFolderExists(QString path) {
  AxObject* inbox = nullptr;
  AxObject* root = nullptr;
  if (!OpenFolderRoot(QStringLiteral("OutlookFolderExists"), false, path, inbox, root)) return false;
  const bool exists = FolderToMAPIFolder(path, root);
  delete inbox;
  CloseOutlookSession();
  return exists;
}

namespace {

// The levels the last CreateOutlookFolder made, below the folder it answered.
struct MadeFolders {
  const AxObject* folder = nullptr;
  QString path;  // its FolderPath, so that no later object at its address passes for it
  qsizetype levels = 0;
} g_made;

}  // namespace

void RemoveFoldersMadeFor(AxObject* folder) {
  if (!IsValid(folder) || folder != g_made.folder || folder->property("FolderPath").toString() != g_made.path) return;
  AxObject* level = folder;
  for (qsizetype i = 0; i < g_made.levels && IsValid(level); ++i) {
    AxObject* up = level->querySubObject("Parent");
    level->dynamicCall("Delete()");
    level = up;
  }
  g_made = MadeFolders();
}

AxObject* CreateOutlookFolder(QString path) {
  AxObject* inbox = nullptr;
  AxObject* root = nullptr;
  g_made = MadeFolders();
  // Older Outlook versions take paths from above the stores' root folders.
  if (!OpenFolderRoot(QStringLiteral("CreateOutlookFolder"), !IsNewerOutlook(), path, inbox, root))
    return nullptr;
  const QStringList p = SplitPath(path);
  AxObject* found = root;
  if (FolderToMAPIFolder(path, found)) return found;

  // The deepest level that exists already.
  AxObject* folder = root;
  qsizetype k = p.size() - 1;
  for (; k >= 0; --k) {
    QString partial;
    for (qsizetype i = 0; i <= k; ++i) partial += QLatin1Char('\\') + p[i];
    AxObject* level = root;
    if (FolderToMAPIFolder(partial, level)) {
      folder = level;
      break;
    }
  }
  for (qsizetype j = k + 1; j < p.size(); ++j) {
    AxObject* folders = folder->querySubObject("Folders");
    AxObject* added = IsValid(folders) ? folders->querySubObject("Add(char*)", p[j]) : nullptr;
    folder = added;
    if (!IsValid(folder)) {
      KWLogError(QStringLiteral("CreateOutlookFolder() fail to create ") + p[j]);
      break;
    }
  }
  if (!IsValid(folder)) {
    delete inbox;
    CloseOutlookSession();
    return nullptr;
  }
  g_made = MadeFolders{folder, folder->property("FolderPath").toString(), p.size() - 1 - k};
  return folder;
}
