#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320) of a text or a file,
// written "$%08X". The text form names pipe links and record identifiers, so
// both ends must feed it the same bytes: the text's Latin-1 bytes.
#include <QString>
#include <cstdint>
#include <mutex>

#include "agent/foundation/I_KWTool.h"

class C_KWToolCRC : public I_KWTool {
 public:
  C_KWToolCRC();
  ~C_KWToolCRC() override;

  void SetReceiver(I_KWCommandReceive* receiver) override;
  void Stop() override;
  void ResetStop() override;

  bool IsCancelled();
  // Progress message 10001 (bytes so far, total) to the receiver, when one is set.
  void SendProgress(uint64_t done, uint64_t total);
  // "0" when nothing exists at the path; a null text when the file cannot be read
  // or the work was stopped.
  QString CrcOfFile(const QString& path, bool reportProgress, bool slowDown);

 private:
  I_KWCommandReceive* m_receiver = nullptr;
  bool m_stop = false;
  std::mutex m_stopMutex;
};

QString CrcOfString(const QString& text);

// The running CRC over a block of bytes, without the final XOR's bookkeeping:
// start with 0xFFFFFFFF, fold every block, XOR the result with 0xFFFFFFFF.
uint32_t CrcFold(uint32_t crc, const unsigned char* data, size_t size);
