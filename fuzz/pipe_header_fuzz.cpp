// A whole message read from a named pipe: its 64-byte header (sender's pipe
// name, answered request, sequence number) and its payload.
#include <QByteArray>

#include "agent/commands/C_KWPipeClientServer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(C_KWPipeClientServer::kMaxMessageSize)) return 0;
  QByteArray message(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  (void)C_KWPipeClientServer::GetSenderName(message);
  (void)C_KWPipeClientServer::GetAnswerTo(message);
  (void)C_KWPipeClientServer::GetSequenceNumber(message);
  (void)C_KWPipeClientServer::GetPayload(message);
  return 0;
}
