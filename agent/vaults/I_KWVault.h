#pragma once
// The calls a vault answers, whether it lies on the backup service or on the
// machine's disks, so that callers list, restore, copy and delete the same way
// on both. Every call returns a result code (0 success) unless it says
// otherwise; outputs are pointers that may be null when the caller does not
// want them, and whatever a call hands out through them the caller owns.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "agent/commands/I_KWCancel.h"
#include "agent/records/I_KWSerialize.h"
#include "agent/vaults/ListOptions.h"

class I_KWDataInfo;
class I_KWDataContainer;
class I_KWVaultInfo;
class I_KWVaultResult;
class C_KWChildInfo;

class I_KWVault : public I_KWType, public I_KWCancel {
 public:
  ~I_KWVault() override = default;

  virtual bool Init(I_KWVaultInfo* config) = 0;
  virtual bool Shut() = 0;
  virtual bool SupportsOperation(int32_t code) const = 0;

  virtual int Req_LIST(uint64_t requestId, I_KWDataInfo* folder, I_KWDataContainer** out,
                       ListOptions* options) = 0;
  virtual int Req_PUT(uint64_t requestId, const QString& localPath, I_KWDataInfo* destination,
                      bool overwrite, int32_t cryptType) = 0;
  virtual int Req_COPY(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination,
                       bool move) = 0;
  virtual int Req_MOVE(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination) = 0;
  // The remote vault downloads to destination; the local one writes into it
  // a path that leads to the file it opened.
  virtual int Req_GET(uint64_t requestId, I_KWDataInfo* record, QString& destination,
                      int32_t unused) = 0;
  virtual int Req_RENAME(uint64_t requestId, I_KWDataInfo* item, I_KWDataInfo* newName) = 0;
  virtual int Req_DELETE(uint64_t requestId, const QList<I_KWDataInfo*>& items, bool toTrash,
                         I_KWVaultResult* result) = 0;
  virtual int Req_CREATE(uint64_t requestId, I_KWDataInfo* folder) = 0;
  virtual int Req_EXIST(uint64_t requestId, I_KWDataInfo* record, I_KWDataInfo** out) = 0;
  virtual int Req_Unsupported(uint64_t requestId, const QStringList& texts) = 0;
  virtual int Req_GETCHILDINFO(uint64_t requestId, I_KWDataInfo* folder, C_KWChildInfo** out,
                               bool withHidden, bool withSystem) = 0;
  virtual int Req_INFO(uint64_t requestId, uint64_t* used, uint64_t* total) = 0;
  virtual int Req_GETSIZE(uint64_t requestId, const QString& folderPath, const QString& name,
                          uint64_t* size, bool isFile) = 0;
  virtual int Req_LINK_CREATE(uint64_t requestId, const QStringList& ids,
                              const QStringList& types, QString* first, QString* second,
                              const QString& comment, bool readWrite) = 0;
  virtual int Req_LINK_UPDATE(uint64_t requestId, const QString& hashcode, const QString& text,
                              bool readWrite) = 0;
  virtual int Req_EMPTY_TRASH(uint64_t requestId) = 0;
  virtual int Req_RESTORE_TRASH(uint64_t requestId, const QList<I_KWDataInfo*>& items,
                                I_KWVaultResult* result) = 0;
  virtual int IsEmpty(bool* empty) = 0;
  virtual void SetVaultID(int32_t id) = 0;
  virtual int32_t GetVaultID() const = 0;
};
