// Encrypted data from outside: a buffer or text of the toolkit's crypt format
// and a whole encrypted file turned back into its plain file. The same bytes
// as plain data, encrypted as a buffer, a text and a file, decrypt to themselves.
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstring>

#include "agent/commands/C_KWToolCrypt.h"
#include "agent/commands/C_KWToolDeCrypt.h"
#include "agent/protocol/CryptBuffer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 18) return 0;
  uint8_t* plain = nullptr;
  uint32_t plainLength = 0;
  DeCryptBuffer(data, static_cast<uint32_t>(size), &plain, &plainLength);
  delete[] plain;
  (void)DeCryptString(data, static_cast<uint32_t>(size));

  static const QString source = QString::fromStdString(nvfuzz::ScratchDir() + "/crypted");
  static const QString destination = QString::fromStdString(nvfuzz::ScratchDir() + "/plain");
  if (!nvfuzz::WriteBytes(source.toStdString(), data, size)) return 0;
  static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  C_KWToolDeCrypt tool;
  (void)tool.decryptFile(source, destination, key, 16, false, false);

  // The input as plain bytes. The system writes crypt version 3 (the machine's
  // key); versions 0 to 2 are the toolkit key's, which it still reads: each
  // reads back what it writes.
  if (size > 0) {
    for (int version : {0, 1, 2, 3}) {
      uint8_t* crypted = nullptr;
      uint32_t cryptedLength = 0;
      CryptBuffer(data, static_cast<uint32_t>(size), &crypted, &cryptedLength, version);
      NVFUZZ_CHECK(crypted && cryptedLength >= size + 8);
      uint8_t* back = nullptr;
      uint32_t backLength = 0;
      DeCryptBuffer(crypted, cryptedLength, &back, &backLength);
      NVFUZZ_CHECK(back && backLength == size && std::memcmp(back, data, size) == 0);
      delete[] back;
      delete[] crypted;
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    uint8_t* crypted = nullptr;
    uint32_t cryptedLength = 0;
    CryptString(text, &crypted, &cryptedLength, 3);
    NVFUZZ_CHECK(DeCryptString(crypted, cryptedLength) == text);
    delete[] crypted;
  }
  static const QString plainSource = QString::fromStdString(nvfuzz::ScratchDir() + "/plainsource");
  static const QString crypted = QString::fromStdString(nvfuzz::ScratchDir() + "/crypted-again");
  if (!nvfuzz::WriteBytes(plainSource.toStdString(), data, size)) return 0;
  for (int type : {1, 2}) {
    QFile::remove(crypted);
    QFile::remove(destination);
    C_KWToolCrypt crypt;
    if (!crypt.cryptFile(plainSource, crypted, key, 16, type, false, false)) continue;
    C_KWToolDeCrypt decrypt;
    NVFUZZ_CHECK(decrypt.decryptFile(crypted, destination, key, 16, false, false));
    QFile plain(destination);
    NVFUZZ_CHECK(plain.open(QIODevice::ReadOnly));
    const QByteArray bytes = plain.readAll();
    NVFUZZ_CHECK(static_cast<size_t>(bytes.size()) == size &&
                 (size == 0 || std::memcmp(bytes.constData(), data, size) == 0));
  }
  return 0;
}
