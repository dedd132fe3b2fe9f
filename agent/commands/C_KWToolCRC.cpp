/*
 * Computes CRC-32 checksums of files and strings and gives them as a dollar sign with eight
 * upper-case hex digits. CrcOfFile reads the file in unbuffered 64 KiB blocks and carries one
 * running register through CrcFold, while CrcOfString folds all its bytes in one call. A mutex
 * guards the stop flag, so Stop can come from another thread and ends the file loop at its next
 * check. The flag stays set until ResetStop, so a stopped tool must be reset before its next file.
 */
#include "agent/commands/C_KWToolCRC.h"

#include <QFile>
#include <QThread>
#include <libdeflate.h>

#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"

namespace {

constexpr qint64 kBlockSize = 65536;

QString CrcText(uint32_t crc) {
  return QStringLiteral("$%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// Takes and returns the raw register, so blocks chain by passing each result into the next call.
// The caller starts with all ones and inverts once after the last block.
uint32_t CrcFold(uint32_t crc, const unsigned char* data, size_t size) {
  // The library takes and answers the finished value (the register inverted).
  return ~libdeflate_crc32(~crc, data, size);
}

C_KWToolCRC::C_KWToolCRC() = default;
C_KWToolCRC::~C_KWToolCRC() = default;

void C_KWToolCRC::SetReceiver(I_KWCommandReceive* receiver) { m_receiver = receiver; }

void C_KWToolCRC::Stop() {
  std::lock_guard<std::mutex> lock(m_stopMutex);
  m_stop = true;
}

void C_KWToolCRC::ResetStop() {
  std::lock_guard<std::mutex> lock(m_stopMutex);
  m_stop = false;
}

bool C_KWToolCRC::IsCancelled() {
  std::lock_guard<std::mutex> lock(m_stopMutex);
  return m_stop;
}

void C_KWToolCRC::SendProgress(uint64_t done, uint64_t total) {
  if (!m_receiver) return;
  C_KWCommand progress(CMD_TOOL_CRC_PROGRESS);
  progress.AddULong64(done);
  progress.AddULong64(total);
  m_receiver->Receive(&progress);
}

QString C_KWToolCRC::CrcOfFile(const QString& path, bool reportProgress, bool slowDown) {
  // A computed result has the dollar sign, so this bare 0 stays distinct from the $00000000 that
  // an empty file gives.
  if (!FileExists(path)) return QStringLiteral("0");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    KWLogError(QStringLiteral("Impossible d'ouvrir ") + path +
               QStringLiteral(" en lecture pour calcul CRC32"));
    return QString();
  }
  const uint64_t total = static_cast<uint64_t>(file.size());
  std::vector<unsigned char> block(kBlockSize);
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t done = 0;
  for (;;) {
    const qint64 got = file.read(reinterpret_cast<char*>(block.data()), kBlockSize);
    if (got < 0) {
      KWLogError(QStringLiteral("Impossible d'ouvrir ") + path +
                 QStringLiteral(" en lecture pour calcul CRC32"));
      return QString();
    }
    if (got == 0) break;
    if (slowDown) QThread::msleep(40);
    // Checked after the read and the 40 ms pause, so a stop requested during either one ends the
    // work before the block is folded or reported.
    if (IsCancelled()) return QString();
    crc = CrcFold(crc, block.data(), static_cast<size_t>(got));
    done += static_cast<uint64_t>(got);
    if (reportProgress) SendProgress(done, total);
  }
  return CrcText(crc ^ 0xFFFFFFFFu);
}

QString CrcOfString(const QString& text) {
  // Characters outside Latin-1 become "?", as the 8-bit conversion has always done.
  const QByteArray bytes = text.toLatin1();
  const uint32_t crc = CrcFold(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<size_t>(bytes.size()));
  return CrcText(crc ^ 0xFFFFFFFFu);
}
