#pragma once
// Encrypts a file into the toolkit's encrypted file format: a 12-byte header
// (tag of kind 6 whose version is the crypt type, plain size as a 64-bit
// little-endian number) and the plain bytes, zero-padded to a multiple of 8,
// under two-key triple DES in ECB (crypt type 1) or CBC (crypt type 2).
#include <QString>
#include <cstdint>

#include "agent/commands/CryptToolBase.h"

class C_KWToolCrypt : public CryptToolBase {
 public:
  C_KWToolCrypt() = default;
  ~C_KWToolCrypt() override = default;

  // True when the destination holds the complete encrypted file. The
  // destination is created owner-only.
  bool cryptFile(const QString& source, const QString& destination, const uint8_t* key, int keyLength, int cryptType,
                 bool progress, bool throttle);

  // Encrypted size for the crypt type named by the setting "crypto_type".
  static uint64_t GetCryptedSize(uint64_t plainSize);
  static uint64_t GetCryptedSize(uint64_t plainSize, int cryptType);

 private:
  void SendProgress(uint64_t done, uint64_t total);
};
