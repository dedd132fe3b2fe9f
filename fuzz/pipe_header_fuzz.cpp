// A whole message read from a named pipe: its 64-byte header (sender's pipe
// name, answered request, sequence number) and its payload. The header and
// the payload make the message again; the name stays inside its 56-byte
// field and holds no zero; a message too short for a header has no numbers.
#include <QByteArray>
#include <QString>

#include "agent/commands/C_KWPipeClientServer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(C_KWPipeClientServer::kMaxMessageSize)) return 0;
  QByteArray message(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString name = C_KWPipeClientServer::GetSenderName(message);
  NVFUZZ_CHECK(!name.contains(QChar(0)) && name.size() <= C_KWPipeClientServer::kNameFieldSize);
  const int32_t answerTo = C_KWPipeClientServer::GetAnswerTo(message);
  const int32_t sequence = C_KWPipeClientServer::GetSequenceNumber(message);
  const QByteArray payload = C_KWPipeClientServer::GetPayload(message);
  if (message.size() < C_KWPipeClientServer::kHeaderSize) {
    NVFUZZ_CHECK(answerTo == -1 && sequence == -1);
    NVFUZZ_CHECK(payload.isEmpty());
  } else {
    NVFUZZ_CHECK(message.left(C_KWPipeClientServer::kHeaderSize) + payload == message);
  }
  return 0;
}
