// Encrypted data from outside: a buffer or text of the toolkit's crypt format
// and a whole encrypted file turned back into its plain file.
#include <QString>
#include <cstdint>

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
  return 0;
}
