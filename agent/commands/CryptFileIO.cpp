/*
 * Provides the steps the file encryption and decryption tools share: probing the source, reading
 * padded chunks, building the cipher and reporting progress. The functions keep no state of their
 * own, and errors come back as -1, false or null.
 */
#include "agent/commands/CryptFileIO.h"

#include <cstring>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWLog.h"

qint64 ReadChunk(QFile& file, uint8_t* buffer, qint64 size) {
  qint64 total = 0;
  // A single read may return fewer bytes than asked. Going on until the chunk is full keeps
  // padding out of the middle of the data.
  while (total < size) {
    const qint64 got = file.read(reinterpret_cast<char*>(buffer) + total, size - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

bool SourceReadable(const QString& source, const QString& where) {
  QFile probe(source);
  if (probe.open(QIODevice::ReadOnly)) return true;
  KWLogError(where + QStringLiteral(" >> can't open source file for read only"));
  return false;
}

qint64 ReadPaddedChunk(QFile& file, uint8_t* chunk, size_t& length) {
  const qint64 got = ReadChunk(file, chunk, kCryptChunk);
  length = got > 0 ? static_cast<size_t>(got) : 0;
  if (length % 8 != 0) {
    // Rounds up to a multiple of 8: 13 bytes become 16, with 3 zeros added. The buffer has room
    // because kCryptChunk is itself a multiple of 8.
    const size_t padded = (length + 7) & ~size_t{7};
    std::memset(chunk + length, 0, padded - length);
    length = padded;
  }
  return got;
}

std::unique_ptr<Des3Context> NewFileCipher(const uint8_t* key, int keyLength, int cryptType,
                                           int direction, const QString& where) {
  if ((cryptType != 1 && cryptType != 2) || keyLength != 16 || !key) {
    KWLogError(where + QStringLiteral(" >> bad crypto version"));
    return nullptr;
  }
  auto ctx = std::make_unique<Des3Context>();
  // A nonzero return from SetKey or SetIV means failure, and the half-prepared context is freed on
  // return.
  if (Des3Context::SetKey(ctx.get(), key, cryptType)) return nullptr;
  if (cryptType == 2 && Des3Context::SetIV(ctx.get(), KWFileCryptIV(), direction)) return nullptr;
  return ctx;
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
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetSetting(key) : QString();
}
