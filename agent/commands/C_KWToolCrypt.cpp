/*
 * Encrypts a file chunk by chunk into a new file behind a 12-byte clear header. cryptFile checks
 * the source, builds the cipher, opens the destination, writes the header and then loops over
 * read, pad, encrypt and write. The stop flag inherited from the base class is looked at once per
 * chunk, and progress goes to the base's receiver.
 */
#include "agent/commands/C_KWToolCrypt.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <exception>
#include <memory>

#include "agent/foundation/CpuThrottle.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/commands/CryptFileIO.h"
#include "agent/protocol/Des3Context.h"
#include "agent/foundation/VersionTag.h"

void C_KWToolCrypt::SendProgress(uint64_t done, uint64_t total) {
  SendCryptProgress(Receiver(), kCryptProgressCommand, done, total);
}

uint64_t C_KWToolCrypt::GetCryptedSize(uint64_t plainSize) { return CryptedSize(plainSize); }

uint64_t C_KWToolCrypt::GetCryptedSize(uint64_t plainSize, int cryptType) {
  return CryptedSize(plainSize, cryptType);
}

bool C_KWToolCrypt::cryptFile(const QString& source, const QString& destination, const uint8_t* key, int keyLength,
                              int cryptType, bool progress, bool throttle) {
  try {
    const QString where = QStringLiteral("C_KWToolCrypt::cryptFile");
    if (!SourceReadable(source, where)) return false;
    const uint64_t plainSize = static_cast<uint64_t>(QFileInfo(source).size());

    // The cipher is built before the destination is opened, so a wrong key length or crypt type
    // leaves an existing destination untouched.
    const std::unique_ptr<Des3Context> ctx = NewFileCipher(key, keyLength, cryptType, 1, where);
    if (!ctx) return false;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    KWOutFile out;
    if (!out.Open(destination, true)) return false;

    alignas(8) uint8_t chunk[kCryptChunk];
    const VersionTag tag(6, static_cast<uint8_t>(cryptType));
    std::memcpy(chunk, tag.Data(), 4);
    // Lowest byte first: a size of 300 (0x12C) is stored as 2C 01 and six zero bytes. Decryption
    // needs this number to cut off the padding, so the source must keep its size during the call.
    for (int i = 0; i < 8; ++i) chunk[4 + i] = static_cast<uint8_t>(plainSize >> (8 * i));
    if (!out.Write(chunk, 12)) return false;

    CpuThrottle throttler(1, 40);
    uint64_t done = 0;
    for (;;) {
      size_t length = 0;
      const qint64 got = ReadPaddedChunk(in, chunk, length);
      if (got < 0) return false;
      if (got == 0) break;
      if (throttle) throttler.Tick();
      if (IsStopped()) return false;
      Des3Context::Encrypt(ctx.get(), chunk, chunk, length / 8);
      if (progress) {
        // Counts the bytes read, not the padded length, so that done ends at plainSize.
        done += static_cast<uint64_t>(got);
        SendProgress(done, plainSize);
      }
      if (!out.Write(chunk, static_cast<qint64>(length))) return false;
    }
    // Only a close that succeeded makes the destination complete.
    return out.Close();
  } catch (const std::exception& e) {
    KWLogError(QStringLiteral("Error in C_KWToolCrypt::cryptFile (") + QString::fromLocal8Bit(e.what()) +
               QStringLiteral(")"));
    return false;
  }
}
