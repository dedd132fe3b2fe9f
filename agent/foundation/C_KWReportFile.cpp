#include "agent/foundation/C_KWReportFile.h"

#include "agent/foundation/KWFileHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "agent/foundation/I_KWAppCenter.h"

namespace {
// add, then xor, then rotate left. The one byte that would scramble to zero is
// kFolded - the letter 'Q' - which is written as 'q' instead.
constexpr unsigned char kAdd = 0x5A;
constexpr unsigned char kXor = 0xAB;
constexpr int kRotate = 3;
constexpr char kFolded = 'Q';
static_assert(static_cast<unsigned char>(kXor - kAdd) == static_cast<unsigned char>(kFolded));

unsigned char ScrambleByte(unsigned char b) {
  if (b == static_cast<unsigned char>(kFolded)) b = static_cast<unsigned char>(kFolded + 32);
  unsigned char v = static_cast<unsigned char>((b + kAdd) ^ kXor);
  return static_cast<unsigned char>((v << kRotate) | (v >> (8 - kRotate)));
}

unsigned char UnscrambleByte(unsigned char s) {
  unsigned char v = static_cast<unsigned char>((s >> kRotate) | (s << (8 - kRotate)));
  return static_cast<unsigned char>((v ^ kXor) - kAdd);
}
}  // namespace

QByteArray ScrambleLogLine(const QString& text) {
  QByteArray bytes = text.toUtf8();
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(bytes[i])));
  return bytes;  // QByteArray keeps its terminating zero after the bytes
}

QByteArray UnscrambleLogBytes(const QByteArray& bytes) {
  QByteArray out = bytes;
  for (qsizetype i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(UnscrambleByte(static_cast<unsigned char>(out[i])));
  return out;
}

C_KWReportFile::C_KWReportFile(const QString& path, int32_t level, bool quiet,
                               uint32_t categoryMask, uint64_t maxSize, bool scramble)
    : m_quiet(quiet),
      m_path(path),
      m_level(level),
      m_scramble(scramble),
      m_categoryMask(categoryMask),
      m_maxSize(maxSize) {}

C_KWReportFile::~C_KWReportFile() {
  QMutexLocker lock(&m_mutex);
  m_file.reset();
}

bool C_KWReportFile::AcceptsLevel(int32_t level) const {
  if (m_quiet && (level == 1 || level == 3)) return false;
  return m_level >= level;
}

bool C_KWReportFile::AcceptsCategory(uint32_t category) const {
  if (m_categoryMask == 0) return (category & m_exclusionMask) == 0;
  return (category & m_categoryMask) != 0;
}

QByteArray C_KWReportFile::Convert(const QString& text) const {
  QByteArray bytes = m_scramble ? ScrambleLogLine(text) : text.toUtf8();
  // Lines are written up to their first zero byte.
  qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  return bytes;
}

void C_KWReportFile::WriteLine(const QString& line) {
  QByteArray bytes = Convert(line);
  QMutexLocker lock(&m_mutex);
  if (!m_file) m_file = std::make_unique<QFile>(m_path);
  // A line that cannot be written (a full disk, a limit on file sizes) is
  // lost alone, none of it left to run into the next line; what it logs
  // goes on. Nothing is logged of it: this file's lock is held.
  qint64 size = -1;
  if (!KWAppendWhole(m_path, bytes, &size) && size < 0) size = QFileInfo(m_path).size();
  LimitSize(size);
}

void C_KWReportFile::LimitSize(qint64 size) {
  if (size < 0 || static_cast<uint64_t>(size) <= m_maxSize) return;
  I_KWAppCenter* centre = GetAppCenter();
  if (centre && centre->GetOption("ArchiveLog") == "YES") {
    int n = 0;
    while (QFileInfo::exists(m_path + QString::number(n))) ++n;
    // A rename moves the whole log or nothing; a copy that failed and a
    // remove that did not would lose it.
    if (QFile::rename(m_path, m_path + QString::number(n))) return;
  }
  QByteArray content;
  if (!m_file->open(QIODevice::ReadOnly)) return;
  content = m_file->readAll();
  m_file->close();
  qint64 keep = static_cast<qint64>(3 * m_maxSize / 4);
  if (content.size() > keep) content = content.right(keep);
  // The kept tail replaces the log in one step, flushed to the disk first, so
  // a crash, a power cut or a full disk leaves the whole old log or the tail.
  const bool ownerOnly =
      !(QFile::permissions(m_path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
  // A failed trim is not logged: this file's lock is held, and the line would
  // come back here. The log stays whole and the next line tries again.
  KWReplaceFile(m_path, content, ownerOnly);
}

void C_KWReportFile::DumpTo(QIODevice* device) {
  QByteArray raw;
  {
    QMutexLocker lock(&m_mutex);
    if (!m_file) m_file = std::make_unique<QFile>(m_path);
    if (!device) return;
    if (m_file->open(QIODevice::ReadOnly)) {
      raw = m_file->read(m_file->size());
      m_file->close();
    }
  }
  device->write(Convert("\n\n-------- " + m_path + " --------\n\n"));
  device->write(raw);
}
