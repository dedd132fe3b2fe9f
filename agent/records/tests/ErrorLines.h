#pragma once
// The error lines the log takes while the object lives.
#include <QString>
#include <QStringList>

#include "agent/foundation/KWLog.h"

namespace listbytes {

struct ErrorLines {
  QStringList lines;
  ErrorLines() {
    KWSetLogSink([this](int level, uint32_t, uint32_t, const QString& t) {
      if (level == 1) lines << t;
    });
  }
  ~ErrorLines() { KWSetLogSink({}); }
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;
  bool Has(const QString& part) const {
    for (const QString& line : lines)
      if (line.contains(part)) return true;
    return false;
  }
};

}  // namespace listbytes
