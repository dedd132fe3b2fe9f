// The live stream of a pipe: a writer sends a message in several writes, the
// listening end assembles it from its reads, and the message's header and the
// packets of the pipe link in it are read as the agent reads them. A message
// that went out whole is read whole, byte for byte, however it was cut.
#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/C_KWPipeClientServer.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Pipe.h"

namespace {
const std::string kName = "nvfuzz-stream";

plat::PipeServer& Server() {
  static plat::PipeServer* server = [] {
    auto* s = new plat::PipeServer;
    s->Create(kName);
    return s;
  }();
  return *server;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte gives the number of writes (1 to 16); the rest is the message.
  if (size < 1 || size > static_cast<size_t>(C_KWPipeClientServer::kMaxMessageSize) + 1) return 0;
  const size_t writes = 1 + data[0] % 16;
  const uint8_t* message = data + 1;
  const size_t length = size - 1;
  plat::PipeServer& server = Server();
  if (!server.IsOpen()) return 0;

  std::atomic<bool> wroteAll{false};
  std::thread writer([&] {
    plat::PipeWriter w;
    if (w.Open(kName, 5000) != 0) return;
    const size_t step = std::max<size_t>(1, (length + writes - 1) / writes);
    bool whole = true;
    for (size_t at = 0; at < length && whole; at += step) {
      const size_t part = std::min(step, length - at);
      size_t written = 0;
      whole = w.Write(message + at, part, &written) == 0 && written == part;
      std::this_thread::yield();
    }
    wroteAll = whole;
    w.Close();
  });
  std::vector<uint8_t> buffer(C_KWPipeClientServer::kMaxMessageSize);
  size_t got = 0;
  int readResult = -1;
  if (server.WaitForWriter() == 0) readResult = server.Read(buffer.data(), buffer.size(), &got);
  server.DisconnectWriter();
  writer.join();
  if (wroteAll && readResult == 0) NVFUZZ_CHECK(got == length && std::memcmp(buffer.data(), message, length) == 0);

  QByteArray read(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(got));
  (void)C_KWPipeClientServer::GetSenderName(read);
  (void)C_KWPipeClientServer::GetAnswerTo(read);
  (void)C_KWPipeClientServer::GetSequenceNumber(read);
  QByteArray payload = C_KWPipeClientServer::GetPayload(read);

  // The payload as the link's packets, one after another.
  std::vector<uint8_t> packets(payload.begin(), payload.end());
  uint32_t left = static_cast<uint32_t>(packets.size());
  C_KWConnectPipe link;
  while (left > 0) {
    uint32_t remaining = 0;
    int r = link.ParsePacket(packets.data(), left, &remaining);
    if (r == C_KWConnectPipe::PARSE_INCOMPLETE || remaining >= left) break;
    left = remaining;
  }
  return 0;
}
