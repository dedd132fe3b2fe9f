// The mail store's files: an RFC 822 message ("*.eml") and the same bytes as
// "Key=Value" properties (".folder", "*.contact", "*.props").
#include <QByteArray>

#include "agent/mail/automation/MailStore.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  ax::MessageInfo info = ax::ParseMessage(bytes);
  (void)info;
  ax::Props props = ax::Props::FromBytes(bytes);
  for (const QString& key : props.Keys()) (void)props.Get(key);
  (void)props.ToBytes();
  return 0;
}
