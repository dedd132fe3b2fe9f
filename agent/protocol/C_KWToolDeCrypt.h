#pragma once
// Turns a file of the toolkit's encrypted file format back into the plain file.
#include <QMutex>
#include <QString>
#include <cstdint>

#include "agent/protocol/I_KWTool.h"

class C_KWToolDeCrypt : public I_KWTool {
 public:
  C_KWToolDeCrypt() = default;
  ~C_KWToolDeCrypt() override = default;

  void SetReceiver(I_KWCommandReceive* receiver) override;
  void Stop() override;
  void ResetStop() override;
  bool IsStopped();

  // True when the destination holds exactly the stored plain size. The
  // crypt type comes from the file; the destination is created owner-only.
  bool decryptFile(const QString& source, const QString& destination, const uint8_t* key, int keyLength,
                   bool progress, bool throttle);

 private:
  void SendProgress(uint64_t done, uint64_t total);

  I_KWCommandReceive* m_receiver = nullptr;
  bool m_stop = false;
  QMutex m_stopMutex;
};
