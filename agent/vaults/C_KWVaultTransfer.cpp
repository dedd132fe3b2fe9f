// Uploads and downloads of the remote vault.
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWNet.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWDateTime.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/VersionTag.h"
#include "agent/protocol/C_KWSHA1.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/ValueList.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWVersionInfo.h"
#include "agent/vaults/C_KWVault.h"
#include "agent/vaults/VaultLog.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"

namespace {

I_KWAppCenter* Centre() { return GetAppCenter(); }

QString Option(const char* key) {
  I_KWAppCenter* centre = Centre();
  return centre ? centre->GetOption(QString::fromLatin1(key)) : QString();
}

QString Setting(const char* key) {
  I_KWAppCenter* centre = Centre();
  return centre ? centre->GetSetting(QString::fromLatin1(key)) : QString();
}

bool KeepsVersions(const QString& name) {
  const QString enabled = Setting("versioning_enable");
  if (enabled.isEmpty() || !StringToBool(enabled)) return false;
  const QString extension = FileExtension(name);
  for (const QString& entry : SplitList(Setting("versioning_extension"), '|'))
    if (entry.compare(extension, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool HashFile(const QString& path, QString& hash) {
  C_KWSHA1 sha;
  if (!sha.ComputeInputFile(path)) return false;
  hash = sha.GetResult();
  return true;
}

// Deletes the encrypted copy on every way out of an upload.
class CopyGuard {
 public:
  explicit CopyGuard(const char* operation) : m_operation(QString::fromLatin1(operation)) {}
  ~CopyGuard() { Remove(); }
  CopyGuard(const CopyGuard&) = delete;
  CopyGuard& operator=(const CopyGuard&) = delete;
  void Set(const QString& path) { m_path = path; }
  void Remove() {
    if (m_path.isEmpty()) return;
    VaultDelFileLog(m_operation, m_path);
    DelFile(m_path);
    m_path.clear();
  }

 private:
  QString m_operation;
  QString m_path;
};

QString DataDir() {
  I_KWAppCenter* centre = Centre();
  return centre ? centre->GetDataDir() : QString();
}

QString ResumeFolder() { return DataDir() + QStringLiteral("ResumeDown/"); }

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Copies the whole of `in` into `out` from where each stands. Bytes that
// would pass the limit on file sizes are refused (EFBIG) before they are
// written, so that the limit's signal never ends the program.
bool CopyInto(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    if (!KWWriteWithinLimit(out, buffer.data(), got)) return false;
  }
}

// Opens a file of ours to read it: a plain file, reached without a link,
// never waited on.
int OpenOwnToRead(const QString& path) {
  const int fd = plat::Files().Open(Native(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    plat::Files().Close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Opens the partial file of a resumed download: only a plain file of ours,
// reached without a link, that no other name shares.
int OpenOwnPartial(const QString& path) {
  const int fd = plat::Files().Open(Native(path), O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    plat::Files().Close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Gives a finished download its destination's name without replacing
// anything there, in the destination's folder as `beside` pinned it (when the
// download began), and only while its path still leads there. The resume
// folder may lie on another disk than the destination: the bytes are then
// copied to a file beside the destination, flushed, and that file is renamed.
bool MoveToDestination(const QString& partial, const QString& destination, KWBesideFile& beside) {
  if (!beside.Pin(destination)) return false;
  if (beside.MoveInto(partial)) return true;
  if (errno != EXDEV || !beside.Create(destination)) return false;
  const int in = OpenOwnToRead(partial);
  bool ok = in >= 0 && CopyInto(in, beside.Descriptor());
  if (in >= 0) plat::Files().Close(in);
  if (!ok || !beside.Commit(false)) return false;
  DelFile(partial);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- upload

// The local file of an upload, named by whoever asked for it: it is opened
// once, by the rule for a caller's path (another user's link is followed only
// to what that user owns), and everything that reads it (encryption, hash,
// transfer) reads that very file through a name of ours: a link under the
// file's own name, in a folder of ours, to the descriptor's name under /proc.
// The file part of the transfer keeps the local file's name so. A file that is
// refused, missing or no regular file reads as a missing one.
class UploadSource {
 public:
  explicit UploadSource(const QString& localPath) {
    const QByteArray native = QFile::encodeName(localPath);
    QByteArray leaf = native.mid(native.lastIndexOf('/') + 1);
    if (leaf.isEmpty() || leaf == "." || leaf == "..") leaf = "file";
    m_path = QFile::decodeName("/proc/self/fd/-1/" + leaf);
    plat::PathWalk how = plat::PathWalk::kMissing;
    plat::UniqueFd file = plat::OpenOwnedFile(native.toStdString(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, how);
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    m_file = std::move(file);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file.Get());
    m_path = QFile::decodeName(self);
    const QByteArray folder = QFile::encodeName(C_KWVault::TempFileName());
    if (::mkdir(folder.constData(), 0700) != 0) return;
    m_folder = folder;
    if (::symlink(self.constData(), (folder + '/' + leaf).constData()) != 0) return;
    m_link = folder + '/' + leaf;
    m_path = QFile::decodeName(m_link);
  }
  ~UploadSource() {
    if (!m_link.isEmpty()) ::unlink(m_link.constData());
    if (!m_folder.isEmpty()) ::rmdir(m_folder.constData());
  }
  UploadSource(const UploadSource&) = delete;
  UploadSource& operator=(const UploadSource&) = delete;
  const QString& Path() const { return m_path; }

 private:
  plat::UniqueFd m_file;
  QByteArray m_folder, m_link;
  QString m_path;
};

// The file an upload sends: the local file itself, or its encrypted copy.
class C_KWVault::UploadCopy {
 public:
  UploadCopy(const char* operation, const QString& localPath)
      : m_guard(operation), m_source(localPath), m_toSend(m_source.Path()) {}
  const QString& ToSend() const { return m_toSend; }
  void SetEncrypted(const QString& path) {
    m_guard.Set(path);
    m_toSend = path;
  }
  void Remove() { m_guard.Remove(); }

 private:
  CopyGuard m_guard;
  UploadSource m_source;
  QString m_toSend;
};

int C_KWVault::EncryptUploadCopy(int32_t cryptType, UploadCopy& copy) {
  if (cryptType == 0) return 0;
  // Without the service's key nothing may be encrypted or sent.
  if (const int key = Req_GETCRYPTKEY(cryptType)) return key;
  uint8_t fileKey[16];
  GetFileKey(fileKey);
  const QString localPath = copy.ToSend();
  copy.SetEncrypted(TempFileName());
  return m_crypt.cryptFile(localPath, copy.ToSend(), fileKey, 16, cryptType, false, true) ? 0 : 9;
}

int C_KWVault::Req_PUT(uint64_t requestId, const QString& localPath, I_KWDataInfo* destination, bool overwrite,
                       int32_t cryptType) {
  if (localPath.isEmpty() || !destination) {
    KWLogError(QStringLiteral("C_KWVault::Req_PUT() : I_KWDataInfo == NULL"));
    return 21;
  }
  if (destination->GetType() != 12) {
    KWLogError(QStringLiteral("C_KWVault::Req_PUT() : dst is not a remoteFile"));
    return 21;
  }
  auto* record = static_cast<C_KWDataRemoteFileInfo*>(destination);
  const uint64_t previousSize = record->GetSize();
  VaultTrace(QStringLiteral(" C_KWVault::Req_PUT() > ") + localPath);
  const QString name = record->GetName();
  const QString recordPath = record->GetPath();
  // Checked before anything is made, so that nothing is left behind.
  if (name.size() >= 256) {
    KWLogError(QStringLiteral("C_KWVault::Req_PUT() > filename too long :") + name);
    return 25;
  }
  if (recordPath.size() >= 256) {
    KWLogError(QStringLiteral("C_KWVault::Req_PUT() > path too long :") + recordPath);
    return 25;
  }
  UploadCopy copy("PUT", localPath);
  if (const int encrypted = EncryptUploadCopy(cryptType, copy)) return encrypted;
  const QString& toSend = copy.ToSend();
  QString path = recordPath;
  AddRootToPath(path);
  const VersionTag tag = VersionTag::FromInt(VersionTag::GetDefault());
  const QStringList parameters{QStringLiteral("PUT"), path, name};
  QStringList options{overwrite ? QStringLiteral("O") : QString(), record->GetDate(),
                      QString::number(tag.GetKind()), QString::number(tag.GetVersion()), record->GetMeta()};
  const int version = GetCommandVersion(QStringLiteral("PUT"));
  if (version > 4) {
    QString hash = Option("SHA1");
    if (hash.isEmpty() && !HashFile(toSend, hash)) {
      if (Stopped()) return 6;
      QThread::msleep(200);
      if (!HashFile(toSend, hash)) {
        KWLogError(QStringLiteral("C_KWVault::PUT()> Cannot generate SHA1"));
        return 49;
      }
    }
    options << QStringLiteral("SHA1:") + hash << CryptTypeName(cryptType)
            << (KeepsVersions(name) ? QStringLiteral("1") : QStringLiteral("0"));
  }
  if (version == 6) options << QString() << QString();
  if (Stopped()) return 6;
  QString reply;
  int result = PostWithRetry(requestId, parameters, options, QString(), toSend, reply, m_init, 4294967295u);
  copy.Remove();
  if (result != 0) {
    TestBadLogin(result, false);
    return result;
  }
  if (reply.isEmpty()) return 14;
  if (version >= 4) {
    if (!record->Import(reply, recordPath, record->GetVaultID(), record->GetApp())) return 14;
  } else {
    record->SetName(reply);
    record->SetDput(NowText());
  }
  if (Option("UplaodEmpty") == QLatin1String("YES")) record->SetSize(previousSize);
  return Stopped() ? 6 : 0;
}

int C_KWVault::Req_PUT_BY_ID(const QString& localPath, uint64_t& folderId, const QString& name,
                             const QString& date, bool overwrite, int32_t cryptType) {
  if (localPath.isEmpty()) {
    KWLogError(QStringLiteral("C_KWVault::Req_PUT_BY_ID() : Empty source file"));
    return 21;
  }
  VaultTrace(QStringLiteral(" C_KWVault::Req_PUT_BY_ID() > ") + localPath);
  if (name.size() >= 256) {
    KWLogError(QStringLiteral("C_KWVault::Req_PUT_BY_ID() > filename too long :") + name);
    return 25;
  }
  UploadCopy copy("PUT_BY_ID", localPath);
  if (const int encrypted = EncryptUploadCopy(cryptType, copy)) return encrypted;
  const QString& toSend = copy.ToSend();
  const VersionTag tag = VersionTag::FromInt(VersionTag::GetDefault());
  const QStringList parameters{QStringLiteral("PUT_BY_ID"), QString::number(folderId), name};
  QStringList options{overwrite ? QStringLiteral("O") : QString(), date, QString::number(tag.GetKind()),
                      QString::number(tag.GetVersion()), QString()};
  const int version = GetCommandVersion(QStringLiteral("PUT_BY_ID"));
  if (version > 4) {
    // A hash that cannot be made is never sent in its place.
    QString hash = Option("SHA1");
    if (hash.isEmpty() && !HashFile(toSend, hash)) {
      KWLogError(QStringLiteral("C_KWVault::PUT_BY_ID()> Cannot generate SHA1"));
      return 49;
    }
    options << QStringLiteral("SHA1:") + hash << CryptTypeName(cryptType)
            << (KeepsVersions(name) ? QStringLiteral("1") : QStringLiteral("0"));
  }
  if (version == 6) options << QString() << QString();
  if (Stopped()) return 6;
  QString reply;
  const int result = PostWithRetry(0, parameters, options, QString(), toSend, reply, 0, 4294967295u);
  copy.Remove();
  if (result != 0) {
    TestBadLogin(result, false);
    return result;
  }
  if (reply.isEmpty()) return 14;
  if (version > 3) {
    TrimLineEnds(reply);
    const QStringList fields = SplitList(reply, '|');
    if (fields.size() > 6 && fields[0] == QLatin1String("F"))
      folderId = static_cast<uint64_t>(StringToInt64(fields[6]));
  }
  return Stopped() ? 6 : 0;
}

// ---------------------------------------------------------------- download

int C_KWVault::Req_GET(uint64_t, I_KWDataInfo* record, QString& destination, int32_t) {
  if (!record) {
    KWLogError(QStringLiteral("C_KWVault::Req_GET() : I_KWDataInfo == NULL"));
    return 21;
  }
  C_KWDataRemoteFileInfo remote;
  if (!remote.SetSource(record, m_vaultId)) {
    const auto* named = dynamic_cast<const C_KWDataWithName*>(record);
    KWLogError(QStringLiteral("C_KWVault::Req_GET() : cannot build remote file from ") +
               (named ? named->GetFullPath() : record->GetPath()));
    return 21;
  }
  const C_KWVersionInfo* version = remote.GetVersionInfo();
  if (version && version->GetVersionID() != 0) return Req_GET(Identity(), &remote, destination);
  if (remote.GetSize() == 0) {
    // Made beside and renamed: a link at the destination is replaced, never
    // followed to empty the file it points to.
    KWBesideFile beside;
    if (!beside.Create(destination) || !beside.Commit(true)) return 9;
    return 0;
  }
  return Req_GETBlock(Identity(), &remote, destination);
}

int C_KWVault::Req_GET(uint64_t requestId, C_KWDataRemoteFileInfo* record, const QString& destination) {
  if (!record) return 21;
  VaultTrace(QStringLiteral(" C_KWVault::Req_GET() > ") + record->GetFullPath());
  m_downloadOffset = 0;
  m_downloadTotal = record->GetSize();
  m_expectedSize = static_cast<int64_t>(record->GetSize());
  QString path = record->GetPath();
  AddRootToPath(path);
  const int32_t cryptType = record->GetCryptType();
  // The download lands in a file of ours, then goes (decrypted) into a file
  // beside the destination, which takes its name only once whole: a failure
  // leaves a file already there as it was. The file beside is written and
  // named through the descriptors that made it, never reopened by its name,
  // which another user who may write in the folder could have swapped.
  KWBesideFile beside;
  if (!beside.Create(destination)) {
    KWLogError(QStringLiteral("C_KWVault::Req_GET() : cannot create a file beside ") + destination);
    return 9;
  }
  if (cryptType != 0)
    if (const int key = Req_GETCRYPTKEY(cryptType)) return key;
  const QString target = TempFileName();
  CopyGuard copy("Req_GET");
  copy.Set(target);
  const QStringList parameters{QStringLiteral("GET"), path, record->GetName()};
  QStringList options;
  if (const C_KWVersionInfo* version = record->GetVersionInfo(); version && version->GetVersionID() != 0)
    options << QString::number(version->GetVersionID());
  if (Stopped()) return 6;
  QString reply;
  int result = PostWithRetry(requestId, parameters, options, target, QString(), reply, m_init, 4294967295u);
  if (result == 0) {
    const int in = OpenOwnToRead(target);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || static_cast<uint64_t>(st.st_size) != record->GetSize()) {
      if (in >= 0) plat::Files().Close(in);
      KWLogError(QStringLiteral("C_KWVault::Req_GET() > size different after get ! cannot restore"));
      return 9;
    }
    bool written;
    if (cryptType != 0) {
      plat::Files().Close(in);
      uint8_t fileKey[16];
      GetFileKey(fileKey);
      written = m_decrypt.decryptFile(target, beside.Descriptor(), fileKey, 16, false, true);
    } else {
      written = CopyInto(in, beside.Descriptor());
      plat::Files().Close(in);
    }
    if (!written) return 9;
    copy.Remove();
    if (!beside.Commit(true)) {
      KWLogError(QStringLiteral("C_KWVault::Req_GET() : cannot rename ") + beside.Path() + QStringLiteral(" to ") +
                 destination);
      return 9;
    }
  }
  return Stopped() ? 6 : result;
}

int C_KWVault::Req_GETBlock(uint64_t requestId, C_KWDataRemoteFileInfo* record, const QString& destination) {
  if (!record) return 21;
  const QString folder = ResumeFolder();
  MakePath(folder);
  m_downloadOffset = 0;
  const QString id = record->GetDid();
  if (id.isEmpty()) {
    KWLogError(QStringLiteral("C_KWVault::Req_GETBlock() : invalid BastionGateID"));
    return 21;
  }
  // The destination's folder as it is now: the download is named there, or not at all.
  KWBesideFile beside;
  beside.Pin(destination);
  // One block download at a time across processes: a second one waits here
  // rather than empty the folder under the running one.
  plat::FileLock resumeLock;
  while (resumeLock.Lock(Native(DataDir() + QStringLiteral("ResumeDown.lock")), plat::FileLock::Mode::Exclusive,
                         false, true) != plat::kSuccess) {
    if (Stopped()) return 6;
    QThread::msleep(250);
  }
  MakePath(folder);
  const QString indexPath = folder + QStringLiteral("index.dat");
  ValueList index(indexPath);
  QString partial;
  bool resumed = false;
  if (FileExists(indexPath) && index.Load(false, false) && index.Get(QStringLiteral("DID")) == id) {
    const QString tmp = index.Get(QStringLiteral("tmpFile"));
    const QString offsetText = index.Get(QStringLiteral("offset"));
    // Only a partial file inside the resume folder counts.
    const QString inner = tmp.startsWith(folder) ? tmp.mid(folder.size()) : QString();
    uint64_t size = 0;
    if (!inner.isEmpty() && !inner.contains(QLatin1Char('/')) && inner != QLatin1String("..") &&
        inner != QLatin1String(".") && IsInteger(offsetText) && StringToInt64(offsetText) >= 0 &&
        FileSize(tmp, size) && size >= static_cast<uint64_t>(StringToInt64(offsetText))) {
      m_downloadOffset = static_cast<uint64_t>(StringToInt64(offsetText));
      partial = tmp;
      resumed = true;
    }
  }
  auto saveIndex = [&] {
    index.Set(QStringLiteral("DID"), id);
    index.Set(QStringLiteral("tmpFile"), partial);
    index.Set(QStringLiteral("offset"), QString::number(m_downloadOffset.load()));
    return index.Save(false, 0);
  };
  int fd = resumed ? OpenOwnPartial(partial) : -1;
  if (fd < 0) {
    DeleteFolderTree(folder);
    MakePath(folder);
    partial = folder + LastPathComponent(TempFileName());
    m_downloadOffset = 0;
    fd = plat::Files().Open(Native(partial), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) saveIndex();
  }
  m_downloadTotal = record->GetSize();
  if (fd < 0) {
    KWLogError(QStringLiteral("C_KWVault::Req_GETBlock() : cannot open tmp file ") + partial);
    return 9;
  }
  RegisterRequest(requestId);
  auto finish = [&](int code) {
    plat::Files().Close(fd);
    UnregisterRequest(requestId);
    return code;
  };
  QByteArray buffer;
  while (m_downloadOffset < m_downloadTotal) {
    const uint64_t offset = m_downloadOffset;
    const uint64_t length = std::min<uint64_t>(m_downloadTotal - offset, kBlockSize);
    int result = DownloadBuffer(requestId, id, offset, length, buffer);
    if (result != 0) {
      bool fetched = false;
      for (int attempt = 0; attempt < kBlockRetries && !fetched; ++attempt) {
        QThread::msleep(250);
        I_KWAppCenter* centre = Centre();
        ConnectionState* state = centre ? centre->GetConnectionState() : nullptr;
        while (state && state->GetOnlineState() != 1 && !Stopped()) QThread::msleep(250);
        if (Stopped()) return finish(6);
        while (IsPaused(requestId)) {
          if (Stopped()) return finish(6);
          QThread::msleep(250);
        }
        fetched = DownloadBuffer(requestId, id, offset, length, buffer) == 0;
      }
      if (!fetched) {
        KWLogError(QStringLiteral("C_KWVault::Req_GETBlock() : too much retry for downloading a block"));
        return finish(162);
      }
    }
    // The index moves on only once the block is whole on the disk.
    if (!plat::WriteAllAt(fd, buffer.constData(), static_cast<size_t>(buffer.size()), static_cast<off_t>(offset)) ||
        plat::Files().Fsync(fd) != 0) {
      KWLogError(QStringLiteral("C_KWVault::Req_GETBlock() : cannot write tmp file ") + partial);
      return finish(9);
    }
    m_downloadOffset = offset + length;
    if (!saveIndex()) {
      KWLogError(QStringLiteral("C_KWVault::Req_GETBlock() : cannot save ") + indexPath);
      return finish(9);
    }
  }
  finish(0);
  if (!MoveToDestination(partial, destination, beside)) {
    KWLogError(QStringLiteral("C_KWVault::Req_GETBlock() : cannot rename ") + partial + QStringLiteral(" to ") +
               destination);
    return 9;
  }
  DelFile(indexPath);
  return 0;
}

int C_KWVault::DownloadBuffer(uint64_t requestId, const QString& id, uint64_t first, uint64_t length,
                              QByteArray& buffer) {
  buffer.clear();
  const QString range =
      QStringLiteral("Range:bytes=") + QString::number(first) + QLatin1Char('-') + QString::number(first + length - 1);
  C_KWNet::Fields fields{{QStringLiteral("curlHeaderRange"), range}};
  auto body = [&] {
    return QStringLiteral("id=") + id + QStringLiteral("&ticket=") + QString::fromUtf8(GetSessionTicket());
  };
  auto net = std::make_unique<C_KWNet>();
  AddRunningNet(net.get());
  net->m_progress = true;
  net->SetReceiver(static_cast<I_KWCommandReceive*>(this));
  net->m_expectedSize = static_cast<int64_t>(length);
  if (Stopped()) {
    RemoveRunningNet(net.get());
    return 6;
  }
  net->m_lowSpeedTime = 120;
  I_KWAppCenter* centre = Centre();
  const QString url = centre ? centre->GetGateUrl(5) : QString();
  auto send = [&](uint64_t request) {
    buffer.clear();
    int r = net->RequestForm(request, url, nullptr, &fields, QString(), buffer, body(), false);
    if (r == 0) r = IsResultError(QString::fromLatin1(buffer.left(1024)));
    return r;
  };
  int result = send(requestId);
  if (result == 45 || result == 72 || result == 1317) {
    VaultTrace(QStringLiteral(" C_KWVault::DownloadBuffer() No session"));
    if (C_KWCommandSwitch* commandSwitch = centre ? centre->GetCommandSwitch() : nullptr) {
      C_KWCommand lost(CMD_LOGIN_LOST);
      commandSwitch->Send(&lost);
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
      if (Login(nullptr) != 0) continue;
      VaultTrace(QStringLiteral(" C_KWVault::DownloadBuffer() Retry ") + QString::number(attempt));
      if (Stopped()) {
        result = 6;
        break;
      }
      // The repeat carries the ticket of the new login.
      result = send(0);
      break;
    }
  }
  RemoveRunningNet(net.get());
  if (result == 0 && static_cast<uint64_t>(buffer.size()) != length) return 162;
  return result;
}
