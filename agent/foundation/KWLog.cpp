/*
 * Passes each log line to one replaceable sink, and drops it when no sink is set. KWLog masks user
 * information before the sink sees the text, and KWLogError takes the same route. The mutex guards
 * the sink only while it is copied or replaced, not while it runs.
 */
#include "agent/foundation/KWLog.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_sinkMutex;
KWLogSink g_sink;
}  // namespace

void KWSetLogSink(KWLogSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

KWLogSink KWGetLogSink() {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  return g_sink;
}

QString KWMaskAddressUserInfo(const QString& text) {
  qsizetype from = text.indexOf(QLatin1String("://"));
  if (from < 0 || !text.contains(QLatin1Char('@'))) return text;
  QString out = text;
  while (from >= 0) {
    const qsizetype start = from + 3;
    // The authority ends where the path, query, fragment or the text around
    // the address begins; user information is what comes before its last "@".
    qsizetype end = start;
    while (end < out.size()) {
      const QChar c = out.at(end);
      if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c.isSpace() ||
          c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('<') ||
          c == QLatin1Char('>'))
        break;
      ++end;
    }
    const qsizetype at = out.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at >= start) {
      out.replace(start, at - start, QLatin1String("***"));
      end = start + 3 + (end - at);
    }
    from = out.indexOf(QLatin1String("://"), end);
  }
  return out;
}

void KWLog(int level, uint32_t category, uint32_t tag, const QString& text) {
  KWLogSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // The copy lets the sink run without the lock, so a sink may itself log or replace the sink
    // without a deadlock.
    sink = g_sink;
  }
  if (sink) sink(level, category, tag, KWMaskAddressUserInfo(text));
}

void KWLogError(const QString& text) { KWLog(1, 2048, 0, QStringLiteral("   -Error-") + text); }
