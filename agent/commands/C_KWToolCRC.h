#pragma once
// The CRC-32 tool: the CRC of a file, written "$%08X", with progress and stop.
// The text form and the fold live with the base helpers (KWCrc32.h).
#include <QString>
#include <cstdint>
#include <mutex>

#include "agent/foundation/I_KWTool.h"
#include "agent/foundation/KWCrc32.h"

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
