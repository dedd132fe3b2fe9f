/*
 * Decrypts a file by reading its 12-byte header, setting up the cipher the header names and
 * writing the decrypted chunks through a file descriptor. Both decryptFile overloads check the
 * source and then share Decrypt; one opens and closes the destination itself, the other leaves the
 * descriptor to its caller. The stored plain size decides how much of the output is kept and
 * whether the result counts as complete.
 */
#include "agent/commands/C_KWToolDeCrypt.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include <exception>
#include <memory>

#include "agent/foundation/CpuThrottle.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/commands/CryptFileIO.h"
#include "agent/protocol/Des3Context.h"
#include "agent/foundation/VersionTag.h"

void C_KWToolDeCrypt::SendProgress(uint64_t done, uint64_t total) {
  SendCryptProgress(Receiver(), kDecryptProgressCommand, done, total);
}

bool C_KWToolDeCrypt::decryptFile(const QString& source, const QString& destination, const uint8_t* key,
                                  int keyLength, bool progress, bool throttle) {
  // A missing source leaves the destination untouched.
  if (!SourceReadable(source, QStringLiteral("C_KWToolDeCrypt::decryptFile"))) return false;
  KWOutFile out;
  if (!out.Open(destination, true)) return false;
  const bool ok = Decrypt(source, out.Descriptor(), key, keyLength, progress, throttle);
  // Close comes first in the expression so that it runs even when decryption failed; a failed
  // close also makes the result false.
  return out.Close() && ok;
}

bool C_KWToolDeCrypt::decryptFile(const QString& source, int destination, const uint8_t* key, int keyLength,
                                  bool progress, bool throttle) {
  if (!SourceReadable(source, QStringLiteral("C_KWToolDeCrypt::decryptFile"))) return false;
  return Decrypt(source, destination, key, keyLength, progress, throttle);
}

bool C_KWToolDeCrypt::Decrypt(const QString& source, int destination, const uint8_t* key, int keyLength,
                              bool progress, bool throttle) {
  try {
    const QString where = QStringLiteral("C_KWToolDeCrypt::decryptFile");
    const uint64_t encryptedSize = static_cast<uint64_t>(QFileInfo(source).size());

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;

    alignas(8) uint8_t chunk[kCryptChunk];
    if (ReadChunk(in, chunk, 4) != 4) {
      KWLogError(QStringLiteral("C_KWToolDeCrypt::decryptFile >> error while reading input file"));
      return false;
    }
    // Assembles the tag from its bytes, lowest first, so the result does not depend on the
    // machine's byte order.
    const uint32_t word = uint32_t{chunk[0]} | (uint32_t{chunk[1]} << 8) | (uint32_t{chunk[2]} << 16) |
                          (uint32_t{chunk[3]} << 24);
    const VersionTag tag = VersionTag::FromInt(word);
    if (!tag.HasPrefix() || tag.GetKind() != 6) {
      KWLogError(QStringLiteral("C_KWToolDeCrypt::decryptFile >> error bad header in input file"));
      return false;
    }

    // The tag's version field carries the crypt type; NewFileCipher refuses values other than 1
    // and 2.
    const int cryptType = tag.GetVersion();
    const std::unique_ptr<Des3Context> ctx = NewFileCipher(key, keyLength, cryptType, 0, where);
    if (!ctx) return false;

    if (ReadChunk(in, chunk, 8) != 8) {
      KWLogError(QStringLiteral("C_KWToolDeCrypt::decryptFile >> error while reading input file"));
      return false;
    }
    uint64_t storedSize = 0;
    for (int i = 0; i < 8; ++i) storedSize |= uint64_t{chunk[i]} << (8 * i);

    CpuThrottle throttler(1, 40);
    uint64_t done = 0;
    for (;;) {
      size_t length = 0;
      const qint64 got = ReadPaddedChunk(in, chunk, length);
      if (got < 0) return false;
      if (got == 0) break;
      if (throttle) throttler.Tick();
      if (IsStopped()) return false;
      Des3Context::Decrypt(ctx.get(), chunk, chunk, length / 8);
      const uint64_t next = done + static_cast<uint64_t>(got);
      // Here done counts data bytes after the header, while the total is the size of the whole
      // encrypted file, header included.
      if (progress) SendProgress(next, encryptedSize);
      // The padding of the last block, and anything past the stored size, is never written.
      qint64 keep = got;
      // With a stored size of 32770 the first chunk is kept whole (32768 bytes). The second reads
      // 8 bytes, next becomes 32776, and only 32770 - 32768 = 2 bytes are written. Once done has
      // reached the stored size, keep is 0, which also avoids an unsigned underflow in the
      // subtraction.
      if (next > storedSize) keep = done < storedSize ? static_cast<qint64>(storedSize - done) : 0;
      if (keep > 0 && !KWWriteWithinLimit(destination, chunk, keep)) return false;
      done = next;
    }
    struct stat st {};
    // Catches a source that ends too early, since the loop itself treats the end of the file as
    // normal. The comparison covers the whole destination, so a descriptor passed in must refer to
    // a file that was empty.
    return ::fstat(destination, &st) == 0 && static_cast<uint64_t>(st.st_size) == storedSize;
  } catch (const std::exception& e) {
    KWLogError(QStringLiteral("Error in C_KWToolDeCrypt::decryptFile (") + QString::fromLocal8Bit(e.what()) +
               QStringLiteral(")"));
    return false;
  }
}
