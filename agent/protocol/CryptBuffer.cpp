/*
 * Encrypts memory blocks and strings into self-describing buffers and reads them back. The crypt
 * version chooses the key and is written into the header, from which DeCryptBuffer chooses the
 * same key again. The toolkit key is shared by the whole process under a mutex, so a custom key
 * has to be applied before buffers written under it are read. The string functions convert to and
 * from UTF-8 around the buffer functions.
 */
#include "agent/protocol/CryptBuffer.h"

#include <cstring>
#include <mutex>
#include <new>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/MachineIdentity.h"
#include "agent/protocol/DesBlockCipher.h"
#include "agent/records/CustoSettings.h"
#include "agent/foundation/VersionTag.h"

namespace {

constexpr uint8_t kCryptKind = 6;

// The built-in default of the toolkit key; buffers written by earlier versions
// were encrypted under it.
const QByteArray& DefaultToolkitKey() {
  static const QByteArray key = QByteArray::fromHex("5a3e8c17d2046bf1a97c30e6485db912");
  return key;
}

std::mutex g_keyMutex;
// Empty means that the built-in default applies; guarded by g_keyMutex.
QByteArray g_toolkitKey;

QByteArray KeyFor(int cryptVersion) {
  if (cryptVersion == 3) return MachineCryptKey(CachedVolumeSerial());
  return ToolkitCryptKey();
}

// Needs 16 key bytes, K1 in bytes 0 to 7 and K2 in 8 to 15; both sources of KeyFor deliver that
// length.
DesBlockCipher CipherFor(const QByteArray& key) {
  DesBlockCipher cipher;
  const auto* k = reinterpret_cast<const uint8_t*>(key.constData());
  cipher.SetTwoKeys(k, k + 8);
  return cipher;
}

// Bytes 00 00 01 02 give 258. Widening before the shift keeps a high first byte out of the sign
// bit of an int.
uint32_t ReadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t ReadLittleEndian(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

QByteArray ToolkitCryptKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_toolkitKey.isEmpty() ? DefaultToolkitKey() : g_toolkitKey;
}

// QByteArray::fromHex skips invalid characters silently, so the length and each digit are checked
// first; 32 digits then give exactly 16 bytes. Surrounding blanks and upper case are accepted.
bool SetToolkitCryptKey(const QString& hexKey) {
  const QString trimmed = hexKey.trimmed();
  if (trimmed.size() != 32) return false;
  for (QChar c : trimmed) {
    const char16_t u = c.toLower().unicode();
    if (!(u >= u'0' && u <= u'9') && !(u >= u'a' && u <= u'f')) return false;
  }
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_toolkitKey = QByteArray::fromHex(trimmed.toLatin1());
  return true;
}

void ResetToolkitCryptKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_toolkitKey.clear();
}

// A missing setting counts as success and leaves the current key in place, as does a malformed
// one, which is logged.
bool ApplyCryptSettings(const CustoSettings* settings) {
  QString hexKey;
  if (!settings || !settings->GetString(QStringLiteral("CRYPT_TOOLKIT_KEY"), hexKey)) return true;
  if (SetToolkitCryptKey(hexKey)) return true;
  KWLogError(QStringLiteral("ApplyCryptSettings > CRYPT_TOOLKIT_KEY is not 32 hexadecimal digits"));
  return false;
}

// Repeats the digits to at least 48 characters and takes three-digit groups modulo 255. For
// "-123456789" the sign is dropped; the first half is 123 eight times, and the second half starts
// 123, 201 (456 - 255), 24 (789 - 765), then repeats. Another derivation would make existing
// version 3 buffers unreadable.
QByteArray MachineCryptKey(const QString& machineId) {
  QString text = machineId;
  if (text.startsWith(QLatin1Char('-'))) text.remove(0, 1);
  if (text.isEmpty()) text = QStringLiteral("0");
  while (text.size() < 48) text += text;
  auto threeDigits = [&text](int at) { return static_cast<char>(text.mid(at, 3).toInt() % 255); };
  QByteArray key(16, '\0');
  for (int i = 0; i < 8; ++i) key[i] = threeDigits(0);
  for (int j = 0; j < 8; ++j) key[8 + j] = threeDigits(3 * j);
  return key;
}

// Empty input is no error: the output stays null with length 0 and nothing is logged.
void CryptBuffer(const uint8_t* plain, uint32_t length, uint8_t** out, uint32_t* outLength, int cryptVersion) {
  if (out) *out = nullptr;
  if (!outLength || !out) {
    KWLogError(QStringLiteral("CryptBuffer > Param NULL"));
    return;
  }
  *outLength = 0;
  if (!plain || length == 0) return;
  // The padded size must still fit the 32-bit length.
  if (length > UINT32_MAX - 15) {
    KWLogError(QStringLiteral("CryptBuffer > Out of Memory"));
    return;
  }
  const DesBlockCipher cipher = CipherFor(KeyFor(cryptVersion));
  // Rounds up to whole blocks and adds the header: 13 bytes give 16 + 8 = 24, and 16 bytes also
  // give 24, as full blocks get no extra padding.
  const uint32_t size = ((length + 7u) & ~7u) + 8u;
  // The zero initialisation supplies the padding bytes after the plain text.
  auto* buffer = new (std::nothrow) uint8_t[size]();
  if (!buffer) {
    KWLogError(QStringLiteral("CryptBuffer > Out of Memory"));
    return;
  }
  const VersionTag tag(kCryptKind, static_cast<uint8_t>(cryptVersion));
  std::memcpy(buffer, tag.Data(), 4);
  // Crypt version 1 keeps its length little-endian, as its readers take it;
  // every other version big-endian.
  if (cryptVersion == 1) {
    buffer[4] = static_cast<uint8_t>(length);
    buffer[5] = static_cast<uint8_t>(length >> 8);
    buffer[6] = static_cast<uint8_t>(length >> 16);
    buffer[7] = static_cast<uint8_t>(length >> 24);
  } else {
    buffer[4] = static_cast<uint8_t>(length >> 24);
    buffer[5] = static_cast<uint8_t>(length >> 16);
    buffer[6] = static_cast<uint8_t>(length >> 8);
    buffer[7] = static_cast<uint8_t>(length);
  }
  std::memcpy(buffer + 8, plain, length);
  // Encrypts in place from byte 8 on, leaving the header readable.
  for (uint32_t at = 8; at < size; at += 8) cipher.Encrypt3(buffer + at, buffer + at);
  *out = buffer;
  *outLength = size;
}

void DeCryptBuffer(const uint8_t* bytes, uint32_t length, uint8_t** out, uint32_t* outLength) {
  if (out) *out = nullptr;
  if (!outLength || !out) {
    KWLogError(QStringLiteral("DeCryptBuffer > Param NULL"));
    return;
  }
  *outLength = 0;
  if (!bytes || length == 0) return;
  // A buffer shorter than its header has nothing to decrypt and no length to trust.
  if (length < 8) return;
  const VersionTag tag = VersionTag::FromBytes(bytes);
  if (!tag.HasPrefix() || tag.GetKind() != kCryptKind) return;
  const int version = tag.GetVersion();
  uint32_t plainLength = 0;
  // Version 0 has its length where the writer puts it for every version but
  // 1: big-endian.
  if (version == 1) plainLength = ReadLittleEndian(bytes + 4);
  else if (version == 0 || version == 2 || version == 3) plainLength = ReadBigEndian(bytes + 4);
  // Only whole blocks are decrypted; a stored length beyond them would hand
  // out bytes that were never part of the plain text.
  const uint32_t blocks = (length / 8) - 1;
  // 24 input bytes hold (24 / 8) - 1 = 2 blocks, so a stored length up to 16 passes and 17 yields
  // no buffer. Bytes after the last whole block are ignored.
  if (plainLength > blocks * 8) return;
  auto* buffer = new (std::nothrow) uint8_t[length - 8]();
  if (!buffer) {
    KWLogError(QStringLiteral("DeCryptBuffer > Out of Memory"));
    return;
  }
  // An unknown version kept a plain length of 0 and so passed the length check. The caller gets a
  // zero-filled buffer with length 0 and must still release it.
  if (version > 3) {
    KWLogError(QStringLiteral("DeCryptBuffer > unknown crypt version"));
    *out = buffer;
    return;
  }
  const DesBlockCipher cipher = CipherFor(KeyFor(version));
  for (uint32_t i = 0; i < blocks; ++i) cipher.Decrypt3(bytes + 8 + i * 8, buffer + i * 8);
  *out = buffer;
  *outLength = plainLength;
}

// Empty text produces a null buffer, which DeCryptString turns back into an empty string.
void CryptString(const QString& text, uint8_t** out, uint32_t* outLength, int cryptVersion) {
  const QByteArray utf8 = text.toUtf8();
  CryptBuffer(reinterpret_cast<const uint8_t*>(utf8.constData()), static_cast<uint32_t>(utf8.size()), out, outLength,
              cryptVersion);
}

QString DeCryptString(const uint8_t* bytes, uint32_t length) {
  uint8_t* plain = nullptr;
  uint32_t plainLength = 0;
  DeCryptBuffer(bytes, length, &plain, &plainLength);
  if (!plain) return QString();
  QString text = QString::fromUtf8(reinterpret_cast<const char*>(plain), static_cast<qsizetype>(plainLength));
  delete[] plain;
  return text;
}
