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

void KWLog(int level, uint32_t category, uint32_t tag, const QString& text) {
  KWLogSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    sink = g_sink;
  }
  if (sink) sink(level, category, tag, text);
}

void KWLogError(const QString& text) { KWLog(1, 2048, 0, QStringLiteral("   -Error-") + text); }
