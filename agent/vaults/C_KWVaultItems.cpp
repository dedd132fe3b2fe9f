// Item requests of the remote vault by path: copy, move, rename, create,
// space, existence, size and preview.
#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWDisplayInfo.h"
#include "agent/vaults/C_KWVault.h"
#include "agent/vaults/VaultLog.h"

namespace {

// The largest uint32_t, passed as the last argument of PostWithRetry by the copy, create and
// preview requests, where the other requests here pass 1.
constexpr uint32_t kNoLimit = 4294967295u;

QString FolderPathOf(const I_KWDataInfo* record) { return record->GetPath(); }

// The cast gives null for a record that carries no name, and the answer is then an empty string,
// which passes the length checks of the callers.
QString NameOf(const I_KWDataInfo* record) {
  const auto* named = dynamic_cast<const C_KWDataWithName*>(record);
  return named ? named->GetName() : QString();
}

// A record without a name falls back to its folder path.
QString FullPathOf(const I_KWDataInfo* record) {
  const auto* named = dynamic_cast<const C_KWDataWithName*>(record);
  return named ? named->GetFullPath() : record->GetPath();
}

// The display info may be null. The caption is used here for trace lines only.
QString CaptionOf(const I_KWDataInfo* record) {
  const C_KWDisplayInfo* display = record->GetDisplayInfo();
  return display ? display->GetCaption() : QString();
}

}  // namespace

// Serves copy and move alike, since only the verb in the request differs. Answers 21 for a null
// record and 25 for a name or path that is too long; otherwise the result of PostWithRetry is
// passed on.
int C_KWVault::Req_COPY(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination, bool move) {
  if (!source || !destination) {
    KWLogError(QStringLiteral("C_KWVault::Req_COPY() : I_KWDataInfo == NULL"));
    return 21;
  }
  VaultTrace(QStringLiteral(" C_KWVault::Req_COPY() > ") + FolderPathOf(source) + CaptionOf(source));
  QString sourcePath = FolderPathOf(source);
  // Backslashes go first, so that a mixed pair is collapsed too: "a\/b" becomes "a//b" here and
  // "a/b" on the next line.
  sourcePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
  sourcePath.replace(QStringLiteral("//"), QStringLiteral("/"));
  AddRootToPath(sourcePath);
  QString destinationPath = FolderPathOf(destination);
  AddRootToPath(destinationPath);
  const QString name = NameOf(source);
  // 255 UTF-16 units pass and 256 do not. The destination path has its own limit below, measured
  // after AddRootToPath, so whatever that call adds counts as well.
  if (name.size() >= 256) {
    KWLogError(QStringLiteral("C_KWVault::Req_COPY() > filename too long :") + name);
    return 25;
  }
  if (destinationPath.size() >= 256) {
    KWLogError(QStringLiteral("C_KWVault::Req_COPY() > path too long :") + FolderPathOf(destination));
    return 25;
  }
  const QStringList parameters{move ? QStringLiteral("MOVE") : QStringLiteral("COPY"), sourcePath, name,
                               destinationPath,
                               C_KWDataUtils::IsFolder(source) ? QStringLiteral("D") : QStringLiteral("F")};
  QString reply;
  const int result = PostWithRetry(requestId, parameters, QStringList(), QString(), QString(), reply, m_init, kNoLimit);
  if (result == 0) {
    // Only a remote file record is filled from the reply; a destination of another type stays as
    // it was and the result is still 0. The import gets the destination's own folder path, not the
    // adjusted copy sent in the request.
    if (auto* remote = dynamic_cast<C_KWDataRemoteFileInfo*>(destination))
      remote->Import(reply, FolderPathOf(destination), destination->GetVaultID(), destination->GetApp());
  }
  return result;
}

// The second record works both ways: its name is the one asked for, and on success the name in the
// reply replaces it.
int C_KWVault::Req_RENAME(uint64_t requestId, I_KWDataInfo* item, I_KWDataInfo* newName) {
  if (!item || !newName) {
    KWLogError(QStringLiteral("C_KWVault::Req_RENAME() : I_KWDataInfo == NULL"));
    return 21;
  }
  VaultTrace(QStringLiteral(" C_KWVault::Req_RENAME() > ") + FolderPathOf(item) + CaptionOf(item));
  QString path = FolderPathOf(item);
  AddRootToPath(path);
  const QString wanted = NameOf(newName);
  if (wanted.size() >= 256) {
    KWLogError(QStringLiteral("C_KWVault::Req_RENAME() > filename too long : ") + wanted);
    return 25;
  }
  // The kind letter comes from newName, so that record has to be of the same kind as the item
  // being renamed.
  const QStringList parameters{QStringLiteral("RENAME"), path, NameOf(item), wanted,
                               C_KWDataUtils::IsFolder(newName) ? QStringLiteral("D") : QStringLiteral("F")};
  QString reply;
  const int result = PostWithRetry(requestId, parameters, QStringList(), QString(), QString(), reply, m_init, 1);
  if (result == 0) {
    if (auto* named = dynamic_cast<C_KWDataWithName*>(newName)) named->SetName(reply);
    if (C_KWDisplayInfo* display = newName->GetDisplayInfo()) display->SetCaption(reply);
  }
  return result;
}

// Takes folder records only: the static_cast below rests on the IsFolder test. Name, special kind
// and the rest of the record are touched only after a successful request with a non-empty reply.
int C_KWVault::Req_CREATE(uint64_t requestId, I_KWDataInfo* folder) {
  if (!folder || !C_KWDataUtils::IsFolder(folder)) {
    KWLogError(QStringLiteral("C_KWVault::Req_CREATE() > invalid data info"));
    return 21;
  }
  auto* record = static_cast<C_KWDataFolderInfo*>(folder);
  VaultTrace(QStringLiteral(" C_KWVault::Req_CREATE() > ") + record->GetFullPath());
  QString path = record->GetPath();
  AddRootToPath(path);
  const QString name = record->GetName();
  // Here path and name are measured together: a path of 200 units leaves room for a name of 55.
  if (path.size() + name.size() >= 256) {
    KWLogError(QStringLiteral("C_KWVault::Req_CREATE() > path too long :") + path + name);
    return 25;
  }
  // Without a real name the path itself must name the folder, so "/" with an empty name is refused
  // while "/a/" with the name "/" goes on.
  if ((name.isEmpty() || name == QLatin1String("/")) && path.size() < 2) return 21;
  QString reply;
  const int result = PostWithRetry(requestId, {QStringLiteral("CREATE"), path, name}, QStringList(), QString(),
                                   QString(), reply, m_init, kNoLimit);
  if (result == 0 && !reply.isEmpty()) {
    // Below version 4 the whole reply is taken as the folder's name. From 4 on it is parsed by
    // Import, after the special kind is reset to 0.
    if (GetCommandVersion(QStringLiteral("CREATE")) < 4) {
      record->SetName(reply);
    } else {
      record->SetSpecial(0);
      record->Import(reply, path, m_vaultId, record->GetApp());
    }
  }
  return result;
}

// Both numbers are zeroed before the request, so a failure or an empty reply leaves 0 in them. An
// empty reply still returns the result of the request, while a reply that starts with ERROR or has
// fewer than two fields gives 1.
int C_KWVault::Req_INFO(uint64_t requestId, uint64_t* used, uint64_t* total) {
  VaultTrace(QStringLiteral(" C_KWVault::Req_INFO()"));
  if (!used || !total) {
    KWLogError(QStringLiteral("C_KWVault::Req_INFO() > param NULL"));
    return 21;
  }
  *used = 0;
  *total = 0;
  QString reply;
  const int result =
      PostWithRetry(requestId, {QStringLiteral("INFO")}, QStringList(), QString(), QString(), reply, m_init, 1);
  if (result != 0 || reply.isEmpty()) return result;
  if (reply.startsWith(QLatin1String("ERROR"))) return 1;
  const QStringList fields = reply.split(QLatin1Char('|'));
  if (fields.size() < 2) return 1;
  // Fields are read by position and their labels cut off by length without being compared, so the
  // order matters: "SPACE_MAX=1000|SPACE_USED=250" gives total 1000 and used 250.
  QString maximum = fields[0].mid(QStringLiteral("SPACE_MAX=").size());
  QString usedText = fields[1].mid(QStringLiteral("SPACE_USED=").size());
  *total = static_cast<uint64_t>(StringToInt64(TrimLineEnds(maximum)));
  *used = static_cast<uint64_t>(StringToInt64(TrimLineEnds(usedText)));
  return 0;
}

// Looks the file up by the record's Did. On success *out receives a new record that the caller
// must delete; when the request fails it is null. If an argument is refused, *out is not written.
int C_KWVault::Req_EXIST(uint64_t requestId, I_KWDataInfo* record, I_KWDataInfo** out) {
  if (!record || !out) {
    KWLogError(QStringLiteral("C_KWVault::Req_EXIST > param is null"));
    return 21;
  }
  // The static_cast below is valid only for this type.
  if (record->GetType() != 12) {
    KWLogError(QStringLiteral("C_KWVault::Req_EXIST > param is not a remote file"));
    return 21;
  }
  *out = nullptr;
  QString reply;
  const auto* remote = static_cast<const C_KWDataRemoteFileInfo*>(record);
  const int result = PostWithRetry(requestId, {QStringLiteral("LSFILE"), remote->GetDid()}, QStringList(), QString(),
                                   QString(), reply, m_init, 1);
  if (result == 0) {
    auto* found = new C_KWDataRemoteFileInfo();
    found->Import(reply, record->GetPath(), m_vaultId, record->GetApp());
    *out = found;
  }
  return result;
}

// The kind letter follows isFile, F for a file and D for a folder. *size is 0 unless the reply
// yields an integer.
int C_KWVault::Req_GETSIZE(uint64_t requestId, const QString& folderPath, const QString& name, uint64_t* size,
                           bool isFile) {
  VaultTrace(QStringLiteral(" C_KWVault::Req_GETSIZE() > ") + folderPath);
  if (!size) {
    KWLogError(QStringLiteral("C_KWVault::Req_GETSIZE() > param NULL"));
    return 21;
  }
  *size = 0;
  QString path = folderPath;
  AddRootToPath(path);
  QString reply;
  const int result = PostWithRetry(requestId,
                                   {QStringLiteral("GETSIZE"), path, name, isFile ? QStringLiteral("F") : QStringLiteral("D")},
                                   QStringList(), QString(), QString(), reply, m_init, 1);
  if (result == 0 && !reply.isEmpty()) {
    // The number may stand alone or after a label: "SIZE=2048" and "2048" both give 2048. Text
    // that is no integer gives 0 without changing the result.
    const qsizetype at = reply.indexOf(QLatin1Char('='));
    QString number = at >= 0 ? reply.mid(at + 1) : reply;
    TrimLineEnds(number);
    *size = IsInteger(number) ? static_cast<uint64_t>(StringToInt64(number)) : 0;
  }
  return result;
}

// Needs nothing but the Did of a remote file record, and gets it from a temporary copy, so the
// caller's record is not changed.
int C_KWVault::Req_GET_PREVIEW(uint64_t requestId, I_KWDataInfo* record, const QString& destination) {
  if (!record) {
    KWLogError(QStringLiteral("C_KWVault::Req_GET_PREVIEW() : I_KWDataInfo == NULL"));
    return 21;
  }
  std::unique_ptr<I_KWDataInfo> copy;
  if (record->GetType() == 12) {
    copy.reset(record->Clone());
  } else {
    I_KWDataInfo* built = nullptr;
    const bool ok = C_KWDataInfo::BuildDataInfoFromMetaData(record, &built);
    copy.reset(built);
    // The built record is already owned by copy at this point, so a failed conversion or one of
    // another type is freed here. What remains is of type 12, as the cast below requires.
    if (!ok || !copy || copy->GetType() != 12) copy.reset();
  }
  if (!copy) {
    KWLogError(QStringLiteral("C_KWVault::Req_GET_PREVIEW() > data cannot be converte to RemoteFile"));
    return 21;
  }
  VaultTrace(QStringLiteral(" C_KWVault::Req_GET_PREVIEW() > ") + FullPathOf(copy.get()));
  const QString did = static_cast<C_KWDataRemoteFileInfo*>(copy.get())->GetDid();
  // The Did is held in its own string by now, so the record need not live through the request.
  copy.reset();
  QString reply;
  // The destination goes where the other requests here pass an empty string. The reply text is not
  // handed to the caller; only the result is.
  return PostWithRetry(requestId, {QStringLiteral("THUMBNAIL"), did}, {QStringLiteral("#format=120x90xjpg#")},
                       destination, QString(), reply, m_init, kNoLimit);
}
