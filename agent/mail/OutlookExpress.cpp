#include "agent/mail/OutlookExpress.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/OutputCheck.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/OEStore.h"
#include "agent/mail/automation/StoreFiles.h"
#include "agent/records/StringFile.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"
#include "platform/WholeFile.h"

using namespace ax::oe;

namespace {

const char kRootFallback[] = "Local folders";
const char kCompactValue[] = "Compact Check Count";

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

// Drops an interface reference when it is set.
template <typename T>
void Release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

HRESULT CreateStore(IStoreNamespace** store) {
  void* object = nullptr;
  const HRESULT r = CoCreateInstance(kStoreNamespaceClass, nullptr, kServerContexts, kStoreNamespaceInterface, &object);
  *store = Failed(r) ? nullptr : static_cast<IStoreNamespace*>(object);
  return Failed(r) || !*store ? (Failed(r) ? r : kFail) : kOk;
}

QString Latin1Name(const FolderProps& props) {
  return QString::fromLatin1(props.szName, static_cast<qsizetype>(qstrnlen(props.szName, sizeof props.szName)));
}

// A list file on the path, created anew; null when it could not be opened
// (a name that stands for something else is no list made).
std::unique_ptr<StringFile> NewList(const QString& path, bool fileBacked) {
  auto list = std::make_unique<StringFile>(path, true, false, fileBacked);
  if (fileBacked && !list->IsOpen()) return nullptr;
  return list;
}

// Whether the root-name file at the path is complete: read as every reader
// of the list reads it (a list its writer never finished, or left marked so,
// is not), it holds exactly one entry. Both files are first looked at as
// the list opens them: never through a link the caller's walk did not
// allow, never waiting on a FIFO, and only as files. A journal a writer left
// beside a complete list (cleared, or of a change made) is taken away by the
// list's own writer, which the list then answers for.
bool CompleteRootNameFile(const QString& path) {
  for (const QString& name : {path, path + QStringLiteral(".idx")}) {
    const int fd = StringFile::OpenToRead(name);
    if (fd < 0) return false;
    plat::Files().Close(fd);
  }
  int entries = 0;
  if (!StringFile::ReadEntries(path, [&entries](const QString&) { ++entries; }, nullptr) || entries != 1)
    return false;
  // The journal stands beside the file the list is (for a name reached
  // through a link, the file it leads to). Only a journal surely not there
  // leaves the list as it is: where that file is no longer found, or the
  // look fails, the list's own writer answers.
  const QString files = StringFile::FilesAt(path);
  struct stat journal {};
  if (!files.isEmpty() &&
      ::lstat(QFile::encodeName(files + QStringLiteral(".idx.jnl")).constData(), &journal) != 0 &&
      errno == ENOENT)
    return true;
  StringFile list(path, false, false, true);
  return list.Count() == 1 && list.Finish();
}

// The root's name, or the fallback when its properties cannot be read.
QString RootName(IStoreNamespace* store, bool* found = nullptr) {
  FolderProps props;
  props.cbSize = sizeof(FolderProps);
  const bool ok = !Failed(store->GetFolderProps(0, 0, &props));
  if (found) *found = ok;
  return ok ? Latin1Name(props) : QString::fromLatin1(kRootFallback);
}

// FILETIME (100 ns since 1601-01-01) as a calendar date and time, no time-zone change.
QString FileTimeText(uint64_t fileTime) {
  constexpr int64_t kTicksPerMs = 10000;
  constexpr int64_t kMsFrom1601To1970 = 11644473600000LL;
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(
      static_cast<int64_t>(fileTime / kTicksPerMs) - kMsFrom1601To1970, Qt::UTC);
  const QDate d = when.date();
  const QTime t = when.time();
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                t.minute(), t.second());
  return QString::fromLatin1(buffer);
}

QString MessageRecord(const MessageProps& p) {
  QString subject = p.pszNormalSubject ? QString::fromLocal8Bit(p.pszNormalSubject) : QString();
  if (subject.isEmpty()) {
    subject = QStringLiteral("[no subject]");
  } else {
    subject.replace(QLatin1Char('|'), QLatin1Char(' '))
        .replace(QLatin1Char('/'), QLatin1Char(' '))
        .replace(QLatin1Char('\\'), QLatin1Char(' '));
  }
  QString sender = p.pszDisplayFrom ? QString::fromLatin1(p.pszDisplayFrom) : QString();
  if (sender.isEmpty()) sender = QStringLiteral("unknow");
  const QString bar = QStringLiteral("|");
  return QString::number(static_cast<int32_t>(p.dwMessageId)) + bar + FileTimeText(p.ftSent) + bar + subject + bar +
         sender + bar + ((p.dwFlags & 0x1) ? QStringLiteral("1") : QStringLiteral("0")) + bar +
         QString::number(static_cast<int32_t>(p.cbMessage));
}

void SetCompactValue(C_KWRegistry& registry) {
  registry.SetValue(QString::fromLatin1(kCompactValue), QStringLiteral("1"), QStringLiteral("REG_DWORD"), 0);
  registry.Close();
}

}  // namespace

void SetCompactCheckCount() {
  C_KWRegistry registry;
  const QString user = QStringLiteral("HKEY_CURRENT_USER");
  registry.OpenByName(user, QStringLiteral("Software\\Microsoft\\Windows Mail"));
  if (registry.IsOpen() || registry.IsOpen32()) SetCompactValue(registry);

  registry.OpenByName(user, QStringLiteral("Identities"));
  if (!registry.IsOpen() && !registry.IsOpen32()) return;
  bool found = false;
  QString identity = registry.QueryString(QStringLiteral("Default User ID"), found);
  if (!found) identity = registry.QueryString(QStringLiteral("Default User ID"), found);
  if (!found) return;
  registry.Close();
  registry.OpenByName(user, QStringLiteral("Identities\\") + identity +
                                QStringLiteral("\\Software\\Microsoft\\Outlook Express\\5.0"));
  if (registry.IsOpen() || registry.IsOpen32()) SetCompactValue(registry);
}

void AddOEFolder(IStoreNamespace* store, uint32_t parentId, StringFile* list) {
  SetCompactCheckCount();
  if (!store) return;
  FolderProps props;
  props.cbSize = sizeof(FolderProps);
  EnumHandle handle = nullptr;
  HRESULT r = store->GetFirstSubFolder(parentId, &props, &handle);
  while (!Failed(r) && r != kNoMore && handle && !IsCancelRequested()) {
    const uint32_t id = props.dwFolderId;
    if (list)
      list->Add(JoinList({QString::number(id), Latin1Name(props), QString::number(parentId)}, '|'));
    // Nothing below the deleted items is listed.
    if (props.sfType != kSpecialDeletedItems) AddOEFolder(store, id, list);
    r = store->GetNextSubFolder(handle, &props);
  }
  if (handle) store->GetSubFolderClose(handle);
}

// The folder tree and the root-name file start alike: their list, then the
// store, each failure logged under the root-name call's texts.
static bool OpenFolderListAndStore(const QString& listPath, std::unique_ptr<StringFile>& list,
                                   IStoreNamespace*& store) {
  list = NewList(listPath, true);
  if (!list) {
    KWLogError(QStringLiteral("GetOEFolderList() -> couldn't create StringFile"));
    return false;
  }
  store = nullptr;
  if (Failed(CreateStore(&store))) {
    // A store root that was refused (a link that may not be followed) is
    // the reason a person reads first.
    StoreRefused();
    list.reset();
    KWLogError(QStringLiteral("GetOEFolderList > CoCreateInstance Failed"));
    return false;
  }
  if (Failed(store->Initialize(nullptr, 0))) {
    Release(store);
    list.reset();
    StoreRefused();
    KWLogError(QStringLiteral("GetOEFolderList() -> Impossible d'etablir la liste des dossiers Outlook Express, "
                              "impossible d'initialiser m_pStoreNameSpace"));
    return false;
  }
  return true;
}

bool GetOEFoldersTree(const QString& listPath) {
  SetCompactCheckCount();
  std::unique_ptr<StringFile> list;
  IStoreNamespace* store = nullptr;
  ax::ClearStoreError();
  if (!OpenFolderListAndStore(listPath, list, store)) return false;
  // The root's record is formatted, not joined: a "|" in its name stays single.
  list->Add(QStringLiteral("0|") + RootName(store) + QStringLiteral("|-2"));
  AddOEFolder(store, 0, list.get());
  // Answered by what stands on the disk: a tree not written whole is none.
  const bool written = !StoreRefused() && list->Finish();
  list.reset();
  Release(store);
  return written;
}

bool GetOEFolderList(const QString& listPath) {
  // A root-name file already written answers at once; a file that an earlier
  // failed call left without its record does not: the name is asked again.
  if (CompleteRootNameFile(listPath)) return true;
  SetCompactCheckCount();
  std::unique_ptr<StringFile> list;
  IStoreNamespace* store = nullptr;
  ax::ClearStoreError();
  if (!OpenFolderListAndStore(listPath, list, store)) return false;
  const QString name = RootName(store);
  bool written = false;
  if (!StoreRefused()) {
    list->Add(name.left(511));
    written = list->Finish();
  }
  list.reset();
  Release(store);
  return written;
}

bool GetOEMessageList(uint32_t folderId, const QString& listPath) {
  if (IsCancelRequested()) {
    LogInfo(QStringLiteral("KWMailAgent::GetOEMessageList -> Cancel_old()"));
    return false;
  }
  SetCompactCheckCount();
  const QString id = QString::number(folderId);
  IStoreNamespace* store = nullptr;
  ax::ClearStoreError();
  if (Failed(CreateStore(&store))) {
    // A store root that was refused (a link that may not be followed) is
    // the reason a person reads first.
    StoreRefused();
    KWLogError(QStringLiteral("Impossible d'établir la liste des messages OE/WM Folder ID: ") + id +
               QStringLiteral(", CoCreateInstance failed"));
    return false;
  }
  IStoreFolder* folder = nullptr;
  FolderProps folderProps;
  folderProps.cbSize = sizeof(FolderProps);
  if (Failed(store->Initialize(nullptr, 0)) || Failed(store->OpenFolder(folderId, 0, &folder)) ||
      Failed(store->GetFolderProps(folderId, 0, &folderProps))) {
    Release(folder);
    Release(store);
    // A file of the store that was refused is the reason a person reads first.
    StoreRefused();
    KWLogError(QStringLiteral("Impossible d'établir la liste des message Outlook Express, Folder ID: ") + id);
    return false;
  }
  if (!folder) {
    Release(store);
    return true;
  }
  std::unique_ptr<StringFile> list = std::make_unique<StringFile>(listPath, true, false, false);
  // A list that could not be opened takes no record: no walk answers for it.
  if (!list->IsOpen()) {
    Release(folder);
    Release(store);
    return false;
  }
  MessageProps props;
  props.cbSize = sizeof(MessageProps);
  EnumHandle handle = nullptr;
  HRESULT r = folder->GetFirstMessage(0, 0, 0xFFFFFFFFu, &props, &handle);
  while (!Failed(r) && r != kNoMore) {
    if (!(props.dwState & 0x1)) list->Add(MessageRecord(props));
    folder->FreeMessageProps(&props);
    if (IsCancelRequested()) {
      if (handle) folder->GetMessageClose(handle);
      Release(folder);
      Release(store);
      list.reset();
      return false;
    }
    r = folder->GetNextMessage(handle, 0, &props);
  }
  if (handle) folder->GetMessageClose(handle);
  Release(folder);
  Release(store);
  return !StoreRefused() && list->Finish();
}

bool SaveOEMessage(uint32_t folderId, uint32_t messageId, const QString& messagePath) {
  SetCompactCheckCount();
  ax::ClearStoreError();
  IStoreNamespace* store = nullptr;
  if (Failed(CreateStore(&store))) {
    // A store root that was refused (a link that may not be followed) is
    // the reason a person reads first.
    StoreRefused();
    KWLogError(QStringLiteral("Impossible de sauvegarder le message Outlook Express, CoCreateInstance FAILED"));
    return false;
  }
  const QString head = QStringLiteral("Impossible de sauvegarder le message Outlook Express, Folder ID: ") +
                       QString::number(folderId) + QStringLiteral(" Message ID: ") + QString::number(messageId);
  IStoreFolder* folder = nullptr;
  IStream* stream = nullptr;
  const char* failed = nullptr;
  if (Failed(store->Initialize(nullptr, 0))) {
    failed = " m_pStoreNamespace->Initialize FAILED";
  } else if (Failed(store->OpenFolder(folderId, 0, &folder)) || !folder) {
    failed = " m_pStoreNamespace->OpenFolder FAILED";
  } else {
    void* object = nullptr;
    if (Failed(folder->OpenMessage(messageId, kStreamInterface, &object)) || !object)
      failed = " m_pStoreFolder->OpenMessage FAILED";
    stream = static_cast<IStream*>(object);
  }
  if (failed) {
    Release(stream);
    Release(folder);
    Release(store);
    StoreRefused();
    KWLogError(head + QString::fromLatin1(failed));
    return false;
  }

  // Paths are already in this system's form: the separator needs no change.
  // The message is written into a file without a name in the folder, and
  // takes its name only once whole: a read or write that fails, a full disk
  // or a limit on file sizes leaves what stood under the name as it was, and
  // no part of a message. The name is replaced, never followed.
  const QByteArray path = QFile::encodeName(messagePath);
  const qsizetype slash = path.lastIndexOf('/');
  const std::string folderPath = slash < 0 ? "." : slash == 0 ? "/" : path.left(slash).toStdString();
  const std::string leaf = path.mid(slash + 1).toStdString();
  const plat::UniqueFd into(plat::Files().Open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  std::optional<plat::UnnamedFile> file;
  if (into.Valid() && !leaf.empty()) file.emplace(into.Get(), 0644, ".kwsaved-");
  if (!file || !file->Opened()) {
    mailverbs::NoteNotMade(messagePath, leaf.empty() ? EISDIR : errno);
    KWLogError(QStringLiteral("SaveOEMessage > fopen_s couldn't create destination file: ") + messagePath);
    Release(stream);
    Release(folder);
    Release(store);
    return false;
  }
  bool written = true;
  char buffer[4096];
  unsigned long long size = 0;
  for (;;) {
    uint32_t read = 0;
    if (Failed(stream->Read(buffer, 4095, &read))) {
      Release(stream);
      Release(folder);
      Release(store);
      KWLogError(head + QStringLiteral(" pTextStream->Read FAILED"));
      return false;
    }
    if (read == 0) break;
    size += read;
    // Never past the limit on file sizes: its signal would end the agent.
    if (!plat::FitsFileSizeLimit(size) || !plat::WriteAll(file->Fd(), buffer, read)) {
      written = false;
      break;
    }
  }
  plat::AfterName after;
  written = written && plat::Files().Fsync(file->Fd()) == 0 && file->Place(leaf, true, true, &after);
  // Once named the message is saved: what failed after it is noted, no failure.
  if (written && after)
    LogInfo(QStringLiteral("SaveOEMessage > saved ") + messagePath + QStringLiteral("; ") +
            QString::fromStdString(after.Text()));
  if (!written) {
    mailverbs::NoteNotMade(messagePath, errno != 0 ? errno : EIO);
    // A message cut short is no saved message.
    KWLogError(QStringLiteral("SaveOEMessage > couldn't write destination file: ") + messagePath);
  }
  Release(stream);
  Release(folder);
  Release(store);
  return written;
}

bool RestoreOEMessage(const QString& messagePath, uint32_t folderId, QString* why) {
  if (!mailverbs::IsRegularFile(messagePath)) {
    KWLogError(QStringLiteral(
        "Impossible de restaurer le message Outlook Express: le fichier eml source n'existe pas"));
    return false;
  }
  SetCompactCheckCount();
  ax::ClearStoreError();
  IStoreNamespace* store = nullptr;
  if (Failed(CreateStore(&store))) {
    // A store root that was refused (a link that may not be followed) is
    // the reason a person reads first.
    StoreRefused();
    KWLogError(QStringLiteral("RestoreOEMessage > CoCreateInstance IID_IStoreNamespace failed"));
    return false;
  }
  const QString failedText = QStringLiteral("Impossible de restaurer le message Outlook Express");
  IStoreFolder* folder = nullptr;
  if (Failed(store->Initialize(nullptr, 0)) || Failed(store->OpenFolder(folderId, 0, &folder)) || !folder) {
    Release(folder);
    Release(store);
    StoreRefused();
    KWLogError(failedText);
    return false;
  }
  // A source that cannot be read whole is not restored: an empty or partial
  // message committed in its place would pass for the restored one.
  QFile source(messagePath);
  QByteArray content;
  bool readable = source.open(QIODevice::ReadOnly);
  // A message larger than the store takes is refused before it costs its size.
  const qint64 bound = ax::store::StoreFileBound(QStringLiteral("x.eml"));
  if (readable && source.size() > bound) {
    Release(folder);
    Release(store);
    KWLogError(QStringLiteral("the message is larger than the store takes (%1 MiB at most): it is not restored")
                   .arg(bound / (1024 * 1024)));
    return false;
  }
  if (readable) {
    content = source.readAll();
    readable = source.error() == QFileDevice::NoError && content.size() == source.size();
  }
  if (!readable) {
    Release(folder);
    Release(store);
    KWLogError(failedText + QStringLiteral(": le fichier eml source ne peut pas etre lu"));
    return false;
  }
  IStream* stream = nullptr;
  uint32_t newId = 0;
  uint32_t written = 0;
  ax::ClearStoreError();
  if (Failed(folder->CreateStream(nullptr, 0, &stream, &newId)) || !stream ||
      Failed(stream->Write(content.constData(), static_cast<uint32_t>(content.size()), &written)) ||
      written != static_cast<uint32_t>(content.size()) ||
      Failed(folder->CommitStream(nullptr, 0, 0, stream, newId, nullptr))) {
    const int error = ax::LastStoreError();
    const QString refusal = ax::store::LastStoreRefusal();
    if (why && !refusal.isEmpty())
      *why = QStringLiteral("folder %1 could not take the message: %2").arg(folderId).arg(refusal);
    else if (why && error != 0)
      *why = QStringLiteral("folder %1 could not take the message: %2").arg(folderId).arg(mailverbs::InWords(error));
    Release(stream);
    Release(folder);
    Release(store);
    KWLogError(failedText);
    return false;
  }
  Release(stream);
  Release(folder);
  Release(store);
  return true;
}
