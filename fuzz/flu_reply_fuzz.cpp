// A service reply: FLU blocks back to back, filed by type, and the result code
// taken from its error blocks.
#include <QString>

#include "agent/records/FluReply.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  FluReply reply;
  reply.Parse(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  (void)reply.GetErrorCode();
  (void)reply.GetResult();
  return 0;
}
