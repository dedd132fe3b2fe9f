/*
 * Supplies the file reading, output opening, progress and settings helpers that the file crypt
 * tools share.
 */
#include "agent/protocol/CryptFileIO.h"

#include "agent/foundation/C_KWAppCenter.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/I_KWCommandReceive.h"

qint64 ReadChunk(QFile& file, uint8_t* buffer, qint64 size) {
  qint64 total = 0;
  while (total < size) {
    // A single read may return fewer bytes than asked for, so the loop continues until the chunk
    // is full.
    const qint64 got = file.read(reinterpret_cast<char*>(buffer) + total, size - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

bool OpenOwnerOnly(QFile& file) {
  const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  // Must be asked before opening creates the file: the permissions given to open apply only to a
  // new file, so an existing one is restricted afterwards.
  const bool existed = file.exists();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) return false;
  if (existed) file.setPermissions(ownerOnly);
  return true;
}

void SendCryptProgress(I_KWCommandReceive* receiver, uint32_t commandId, uint64_t done, uint64_t total) {
  if (!receiver) return;
  C_KWCommand message(commandId);
  message.AddULong64(done);
  message.AddULong64(total);
  receiver->Receive(&message);
}

QString CryptSetting(const QString& key) {
  // Without an application centre (tools used on their own) every setting is absent.
  C_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetSetting(key) : QString();
}
