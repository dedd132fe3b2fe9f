#pragma once
// The vault on the backup service's file store: every operation is one request
// (or a few) of the service protocol, sent through the C_KWServer base. It
// lists folders and versions into containers, uploads and downloads files
// (whole by version, or in blocks that resume after an interruption), and
// copies, moves, renames, creates, deletes and trashes items by path or id.
// Transfer progress comes back as commands and is relayed to the backup client.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

#include "agent/commands/C_KWServer.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/vaults/I_KWVault.h"

class C_KWDataRemoteFileInfo;

class C_KWVault : public I_KWVault, public C_KWServer, public I_KWCommandReceive {
 public:
  C_KWVault();
  ~C_KWVault() override;
  C_KWVault(const C_KWVault&) = delete;
  C_KWVault& operator=(const C_KWVault&) = delete;

  // I_KWType
  int32_t GetType() const override { return 101; }

  // I_KWCancel: cancel marks the id; pause and resume reach the running transfers.
  void Cancel(uint64_t requestId) override { C_KWCancel::Cancel(requestId); }
  void Resume(uint64_t requestId) override { C_KWServer::Resume(requestId); }
  void Pause(uint64_t requestId) override { C_KWServer::Pause(requestId); }

  // I_KWVault
  bool Init(I_KWVaultInfo* config) override;
  bool Shut() override;
  bool SupportsOperation(int32_t code) const override;
  int Req_LIST(uint64_t requestId, I_KWDataInfo* data, I_KWDataContainer** out,
               ListOptions* options) override;
  int Req_PUT(uint64_t requestId, const QString& localPath, I_KWDataInfo* destination, bool overwrite,
              int32_t cryptType) override;
  int Req_COPY(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination, bool move) override;
  int Req_MOVE(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination) override;
  int Req_GET(uint64_t requestId, I_KWDataInfo* record, QString& destination, int32_t unused) override;
  int Req_RENAME(uint64_t requestId, I_KWDataInfo* item, I_KWDataInfo* newName) override;
  int Req_DELETE(uint64_t requestId, const QList<I_KWDataInfo*>& items, bool toTrash,
                 I_KWVaultResult* result) override;
  int Req_CREATE(uint64_t requestId, I_KWDataInfo* folder) override;
  int Req_EXIST(uint64_t requestId, I_KWDataInfo* record, I_KWDataInfo** out) override;
  int Req_Unsupported(uint64_t requestId, const QStringList& texts) override;
  int Req_GETCHILDINFO(uint64_t requestId, I_KWDataInfo* folder, C_KWChildInfo** out, bool withHidden,
                       bool withSystem) override;
  int Req_INFO(uint64_t requestId, uint64_t* used, uint64_t* total) override;
  int Req_GETSIZE(uint64_t requestId, const QString& folderPath, const QString& name, uint64_t* size,
                  bool isFile) override;
  int Req_LINK_CREATE(uint64_t requestId, const QStringList& ids, const QStringList& types, QString* first,
                      QString* second, const QString& comment, bool readWrite) override;
  int Req_LINK_UPDATE(uint64_t requestId, const QString& hashcode, const QString& text,
                      bool readWrite) override;
  int Req_EMPTY_TRASH(uint64_t requestId) override;
  int Req_RESTORE_TRASH(uint64_t requestId, const QList<I_KWDataInfo*>& items,
                        I_KWVaultResult* result) override;
  int IsEmpty(bool* empty) override;
  void SetVaultID(int32_t id) override { m_vaultId = id; }
  int32_t GetVaultID() const override { return m_vaultId; }

  // The vault's own requests.
  virtual int Req_DELETEVFILE(uint64_t requestId, const QList<I_KWDataInfo*>& items, I_KWVaultResult* result);
  virtual int Req_PUT_BY_ID(const QString& localPath, uint64_t& folderId, const QString& name,
                            const QString& date, bool overwrite, int32_t cryptType);
  virtual int Req_MKFOLDER(uint64_t parentId, const QString& name, uint64_t& newId);
  virtual int Req_RENAME_BY_ID(uint64_t id, const QString& name, bool folder);
  virtual int Req_MOVE_BY_ID(uint64_t id, uint64_t destination, bool folder);
  virtual int Req_DELETE_BY_ID(const QList<uint64_t>& ids, const QStringList& types);
  virtual int Req_GETBlock(uint64_t requestId, C_KWDataRemoteFileInfo* record, const QString& destination);
  // The download of one stored version.
  virtual int Req_GET(uint64_t requestId, C_KWDataRemoteFileInfo* record, const QString& destination);
  int Req_GET_PREVIEW(uint64_t requestId, I_KWDataInfo* record, const QString& destination);
  int DownloadBuffer(uint64_t requestId, const QString& id, uint64_t first, uint64_t length, QByteArray& buffer);

  // I_KWCommandReceive: relays transfer progress.
  bool Receive(const I_KWCommand* message) override;

  void AddRootToPath(QString& path) const;
  static QString TempFileName();

  int32_t GetInit() const { return m_init; }
  void SetInit(int32_t init) { m_init = init; }
  QString GetRoot() const { return m_root; }
  void SetRoot(const QString& root) { m_root = root; }
  // The request id of the downloads the vault starts itself, and of their progress.
  uint64_t Identity() const { return reinterpret_cast<uintptr_t>(this); }

  // How many block attempts follow a failed one, and the step of every wait
  // between them (ms).
  static constexpr int kBlockRetries = 5;
  static constexpr uint64_t kBlockSize = 2097152;

 private:
  class UploadCopy;
  // Encrypts the upload's local file with the file key into a copy that the
  // upload sends instead (nothing for crypt type 0); gives the result.
  int EncryptUploadCopy(int32_t cryptType, UploadCopy& copy);
  enum class ListDecision { Done, Repeat, GiveUp };
  ListDecision ListRetryRule(int& result, int& counter, const QString& path);
  void SendNotice(uint32_t id, const QString& path, uint16_t state);
  bool NeedsKey(int32_t cryptType) const { return cryptType == 1 || cryptType == 2; }
  int PostText(uint64_t requestId, const QString& text, QString& reply);
  int PostWithRetry(uint64_t requestId, const QStringList& parameters, const QStringList& options,
                    const QString& download, const QString& upload, QString& reply, int64_t init,
                    uint32_t maxWait);
  int DeleteItems(uint64_t requestId, const QList<I_KWDataInfo*>& items, bool toTrash, I_KWVaultResult* result);
  bool Stopped() const { return IsStopped(); }

  int32_t m_init = 0;
  QString m_root;
  int32_t m_vaultId = 0;
  std::atomic<uint64_t> m_downloadTotal{0};
  std::atomic<uint64_t> m_downloadOffset{0};
  bool m_registered = false;
};
