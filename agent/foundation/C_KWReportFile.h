#pragma once
// One log file: its own level, category filter, size limit and optional byte
// scrambling. The file is opened and closed around every line.
#include <QMutex>
#include <QString>
#include <cstdint>
#include <memory>

#include "agent/foundation/I_KWReporter.h"

class QFile;

class C_KWReportFile : public I_KWReporter {
 public:
  C_KWReportFile(const QString& path, int32_t level, bool quiet, uint32_t categoryMask,
                 uint64_t maxSize, bool scramble);
  ~C_KWReportFile() override;

  void SetTag(uint32_t tag) override { m_tag = tag; }
  bool AcceptsLevel(int32_t level) const override;
  bool AcceptsCategory(uint32_t category) const override;
  void DumpTo(QIODevice* device) override;
  QString GetFileName() const override { return m_path; }
  void WriteLine(const QString& line) override;
  void SetExclusionMask(uint32_t mask) { m_exclusionMask = mask; }

  uint32_t GetTag() const { return m_tag; }
  uint64_t GetMaxSize() const { return m_maxSize; }

 private:
  QByteArray Convert(const QString& text) const;
  void LimitSize(qint64 size);

  uint32_t m_tag = 0;
  bool m_quiet = false;
  std::unique_ptr<QFile> m_file;
  QString m_path;
  int32_t m_level = 0;
  QMutex m_mutex;
  bool m_scramble = false;
  uint32_t m_categoryMask = 0;
  uint32_t m_exclusionMask = 0;
  uint64_t m_maxSize = 0;
};

// The log scrambler: UTF-8 bytes each transformed alone, never to a zero byte.
// The result has the text's UTF-8 length plus a terminating zero.
QByteArray ScrambleLogLine(const QString& text);
// The inverse, byte by byte, for readers of scrambled logs.
QByteArray UnscrambleLogBytes(const QByteArray& bytes);
