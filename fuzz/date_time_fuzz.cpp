// A date and time text of a record or setting ("yyyy-MM-dd hh:mm:ss"): what
// reads as a date writes as a text that reads as the same date.
#include <QDateTime>
#include <QString>

#include "agent/foundation/KWDateTime.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const QDateTime when =
      ParseDateTime(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (when.isValid()) {
    const QString text = DateTimeText(when);
    const QDateTime again = ParseDateTime(text);
    NVFUZZ_CHECK(again.isValid() && again == when);
    NVFUZZ_CHECK(DateTimeText(again) == text);
    (void)MinutesFromUtcAt(when);
  }
  return 0;
}
