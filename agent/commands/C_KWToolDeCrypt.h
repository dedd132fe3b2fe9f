#pragma once
// Turns a file of the toolkit's encrypted file format back into the plain file.
#include <QString>
#include <cstdint>

#include "agent/commands/CryptToolBase.h"

class C_KWToolDeCrypt : public CryptToolBase {
 public:
  C_KWToolDeCrypt() = default;
  ~C_KWToolDeCrypt() override = default;

  // True when the destination holds exactly the stored plain size. The
  // crypt type comes from the file; the destination is created owner-only.
  bool decryptFile(const QString& source, const QString& destination, const uint8_t* key, int keyLength,
                   bool progress, bool throttle);
  // The same into an open, empty file of the caller's, written through its
  // descriptor only (the name it was made under is never opened again); the
  // caller keeps the descriptor.
  bool decryptFile(const QString& source, int destination, const uint8_t* key, int keyLength, bool progress,
                   bool throttle);

 private:
  bool Decrypt(const QString& source, int destination, const uint8_t* key, int keyLength, bool progress,
               bool throttle);
  void SendProgress(uint64_t done, uint64_t total);
};
