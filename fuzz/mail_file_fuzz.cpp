// The mail store's files: an RFC 822 message ("*.eml") and the same bytes as
// "Key=Value" properties (".folder", "*.contact", "*.props"). Properties
// written out read back with the same values; only names the format cannot
// hold (empty, or led by the comment mark "#") are left out.
#include <QByteArray>

#include "agent/mail/automation/MailStore.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  ax::MessageInfo info = ax::ParseMessage(bytes);
  (void)info;
  ax::Props props = ax::Props::FromBytes(bytes);
  const ax::Props back = ax::Props::FromBytes(props.ToBytes());
  int kept = 0;
  for (const QString& key : props.Keys()) {
    if (key.isEmpty() || key.startsWith(QLatin1Char('#'))) continue;
    bool found = false;
    NVFUZZ_CHECK(back.Get(key, &found) == props.Get(key) && found);
    ++kept;
  }
  NVFUZZ_CHECK(back.Keys().size() == kept);
  return 0;
}
