#pragma once
// The machine's own disks as a vault: the same calls and records as the backup
// service's vault, answered from the local file system. With an empty root the
// vault is the whole machine: its top lists one record per drive (mount point),
// and the root file system's drive is the folder "." of the top.
//
// Paths coming from records (names and folder paths of listings that may come
// from elsewhere) are checked before the disk is touched: a name holding a
// separator or naming "." or "..", a vault path with such a component, or a
// local path outside the root is refused with 21. Below a root, paths are
// resolved one folder at a time without following links, so that a link
// inside the vault never leads an operation out of it; the operations that
// write work in the folder so opened, and a name or path holding a zero byte
// is refused. Req_GET copies nothing: it hands out the file's own path where
// only root or the agent's user could change the way to it, and otherwise the
// name of a descriptor of the file its walk opened (/proc/self/fd/N), so that
// what later takes the place of a folder on the way, or of the file's name,
// never reaches the caller. The vault holds the descriptors of its last 64
// such answers; an older answer's number then leads to a newer answer's
// file, and none is good once the vault is gone.
#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/commands/C_KWCancel.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/vaults/I_KWVault.h"
#include "platform/RootedFolder.h"

class C_KWCommandSwitch;
class C_KWDataContainer;
class C_KWDataFolderInfo;

class C_KWVaultLocal : public I_KWVault, public C_KWCancel, public I_KWCommandReceive {
 public:
  // Attribute bits of the records the vault produces.
  static constexpr uint64_t kRead = 0x1;
  static constexpr uint64_t kWrite = 0x2;
  static constexpr uint64_t kDelete = 0x4;
  static constexpr uint64_t kRename = 0x8;
  static constexpr uint64_t kDrive = 0x4000;
  static constexpr uint64_t kCdDrive = 0x8000;
  static constexpr uint64_t kRemovableDrive = 0x10000;
  static constexpr uint64_t kNetworkDrive = 0x20000;
  static constexpr uint64_t kFixedDrive = 0x40000;
  static constexpr uint64_t kReadOnly = 0x100000;
  static constexpr uint64_t kHidden = 0x200000;
  static constexpr uint64_t kSystem = 0x400000;
  // The reply-flagged command that stops the child statistics.
  static constexpr uint32_t kStopChildInfo = 10152;

  C_KWVaultLocal();
  ~C_KWVaultLocal() override;
  C_KWVaultLocal(const C_KWVaultLocal&) = delete;
  C_KWVaultLocal& operator=(const C_KWVaultLocal&) = delete;

  int32_t GetType() const override { return 100; }
  bool Init(I_KWVaultInfo* config) override;
  bool Shut() override;
  bool SupportsOperation(int32_t code) const override;

  int Req_LIST(uint64_t requestId, I_KWDataInfo* folder, I_KWDataContainer** out,
               ListOptions* options) override;
  int Req_PUT(uint64_t requestId, const QString& localPath, I_KWDataInfo* destination,
              bool overwrite, int32_t cryptType) override;
  int Req_COPY(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination,
               bool move) override;
  int Req_MOVE(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination) override;
  int Req_GET(uint64_t requestId, I_KWDataInfo* record, QString& destination,
              int32_t unused) override;
  int Req_RENAME(uint64_t requestId, I_KWDataInfo* item, I_KWDataInfo* newName) override;
  int Req_DELETE(uint64_t requestId, const QList<I_KWDataInfo*>& items, bool toTrash,
                 I_KWVaultResult* result) override;
  int Req_CREATE(uint64_t requestId, I_KWDataInfo* folder) override;
  int Req_EXIST(uint64_t requestId, I_KWDataInfo* record, I_KWDataInfo** out) override;
  int Req_Unsupported(uint64_t requestId, const QStringList& texts) override;
  int Req_GETCHILDINFO(uint64_t requestId, I_KWDataInfo* folder, C_KWChildInfo** out,
                       bool withHidden, bool withSystem) override;
  int Req_INFO(uint64_t requestId, uint64_t* used, uint64_t* total) override;
  int Req_GETSIZE(uint64_t requestId, const QString& folderPath, const QString& name,
                  uint64_t* size, bool isFile) override;
  int Req_LINK_CREATE(uint64_t requestId, const QStringList& ids, const QStringList& types,
                      QString* first, QString* second, const QString& comment,
                      bool readWrite) override;
  int Req_LINK_UPDATE(uint64_t requestId, const QString& hashcode, const QString& text,
                      bool readWrite) override;
  int Req_EMPTY_TRASH(uint64_t requestId) override;
  int Req_RESTORE_TRASH(uint64_t requestId, const QList<I_KWDataInfo*>& items,
                        I_KWVaultResult* result) override;
  int IsEmpty(bool* empty) override;
  void SetVaultID(int32_t id) override { m_vaultId = id; }
  int32_t GetVaultID() const override { return m_vaultId; }
  // One folder level of the child statistics.
  virtual int ChildInfoStep(uint64_t requestId, I_KWDataInfo* folder, C_KWChildInfo** out,
                            bool withHidden, bool withSystem);

  // I_KWCancel, through the cancellation part.
  void Cancel(uint64_t requestId) override { C_KWCancel::Cancel(requestId); }
  void Resume(uint64_t requestId) override { C_KWCancel::Resume(requestId); }
  void Pause(uint64_t requestId) override { C_KWCancel::Pause(requestId); }

  // A reply-flagged 10152 stops the child statistics; every command goes on
  // to lower receivers.
  bool Receive(const I_KWCommand* message) override;

  QString ToLocalPath(const QString& vaultPath) const;
  QString ToVaultPath(const QString& localPath) const;
  QString GetRoot() const { return m_root; }

  // The sanitised forms of a name and of a folder path (seven characters
  // written as "#" and two hexadecimal digits).
  static QString SanitizeName(const QString& name);
  static QString SanitizeFolderPath(const QString& path);
  // The first name of "N", "Copy of N", "Copy (2) of N"... free in the folder.
  static QString FreeName(const QString& folder, const QString& name);
  // The size class that a removable drive's record carries.
  static uint64_t CapacityClass(uint64_t totalBytes);

 private:
  int ListDrives(I_KWDataInfo* folder, I_KWDataContainer** out, const ListOptions& options);
  int ListFolder(I_KWDataInfo* folder, const QString& localPath, I_KWDataContainer** out,
                 ListOptions& options);
  bool IsDriveRoot(const QString& localPath) const;
  // The outside-input checks shared by the file operations.
  bool IsSafeVaultPath(const QString& vaultPath) const;
  static bool IsSafeName(const QString& name);
  // Below the root, and reached without passing a link; the last component
  // may be a link only when the operation does not follow it (`lastMayBeLink`).
  bool IsInsideRoot(const QString& localPath, bool lastMayBeLink = false) const;
  bool RefuseRecordPath(const I_KWDataInfo* record, const char* operation, bool lastMayBeLink = false) const;
  // Opens a local folder (a path below the root) without following links;
  // with `create` the missing folders are made. With `why`, a refused walk
  // says the rule that refused it.
  plat::UniqueFd OpenLocalFolder(const QString& localFolder, bool create, plat::RootedFolder::Walk& how,
                                 plat::Refusal* why = nullptr) const;
  std::string RelativeToRoot(const QString& localPath) const;
  // The facts of what a local path names, read in the folder the walk opened
  // and never through a link (a link there counts as nothing).
  bool StatLocal(const QString& localPath, struct stat& st) const;
  void Unregister();
  // The path Req_GET hands out for `file`, which the walk opened as `localPath`.
  QString AnswerFor(const QString& localPath, plat::UniqueFd file);
  // Removes what earlier agents' gets left in the temporary folder.
  static void ClearOldCopies();

  QString m_root;
  std::atomic<bool> m_childInfoStop{false};
  int32_t m_vaultId = 0;
  C_KWCommandSwitch* m_switch = nullptr;
  // The files of the answers that name a descriptor, the oldest first.
  struct HeldAnswer {
    plat::UniqueFd file;
    dev_t device = 0;
    ino_t inode = 0;
  };
  static constexpr size_t kHeldAnswers = 64;
  std::mutex m_heldLock;
  std::vector<HeldAnswer> m_held;
  std::atomic<bool> m_oldCopiesCleared{false};
};
