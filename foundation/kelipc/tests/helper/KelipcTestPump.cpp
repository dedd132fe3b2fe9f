// A pump for the IPC tests, built from the library's own sources so that it can
// shorten the idle wait and report what the pump keeps.
//   kelipc_test_pump NAME READY IDLE_MS
// runs pump NAME with that idle wait, touching READY once it runs. Type 99 ends
// it; type 98 answers "<connections> <sender names kept>", type 97 the sender
// name the pump saw; any other type is answered with its own bytes (result 7).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "foundation/kelipc/KELIPC.h"
#include "foundation/kelipc/MessagePump.h"

namespace {

std::atomic<bool> g_quit{false};

// The context is where the pump itself is kept.
int Answer(KELIPCPump, int type, const void* data, unsigned int size, KELIPCMessage message,
           void* context) {
  std::string reply;
  if (type == 99) {
    g_quit.store(true);
  } else if (type == 98) {
    const kelipc::MessagePump* pump = *static_cast<kelipc::MessagePump**>(context);
    reply = std::to_string(pump->ConnectionCount()) + " " + std::to_string(pump->SenderNamesKept());
  } else if (type == 97) {
    reply = KELIPCMessageGetSender(message);
  } else if (data) {
    reply.assign(static_cast<const char*>(data), size);
  }
  KELIPCMessageSetResponseData(message, reply.data(), static_cast<unsigned int>(reply.size()));
  return 7;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  kelipc::MessagePump* self = nullptr;
  auto pump = std::make_shared<kelipc::MessagePump>(argv[1], false, Answer, &self, nullptr);
  self = pump.get();
  pump->SetIdleWait(std::chrono::milliseconds(std::atol(argv[3])));
  if (pump->Start() != 0) return 2;
  int fd = ::open(argv[2], O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  while (!g_quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pump->Stop();
  return 0;
}
