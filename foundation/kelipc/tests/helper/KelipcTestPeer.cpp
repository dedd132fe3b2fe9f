// The other process of the IPC tests.
//   pump NAME READY    runs an echo pump (result 7) until a message of type 99,
//                      touching READY once it runs
//   send NAME          sends "ping" and exits with the send's result (0 when the
//                      echo came back)
//   send NAME TEXT OUT sends TEXT (type 1), writes the reply to OUT and exits
//                      with the send's result
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/kelipc/KELIPC.h"

namespace {

std::atomic<bool> g_quit{false};

int Echo(KELIPCPump, int type, const void* data, unsigned int size, KELIPCMessage message, void*) {
  if (type == 99) g_quit.store(true);
  KELIPCMessageSetResponseData(message, data, size);
  return 7;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "pump") == 0) {
    KELIPCPump pump = nullptr;
    if (KELIPCRunMessagePumpInThread(&pump, argv[2], Echo, nullptr) != 0) return 2;
    int fd = ::open(argv[3], O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    while (!g_quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    KELIPCStopMessagePumpInThread(pump);
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "send") == 0) {
    KELIPCMessage reply = nullptr;
    KELIPCCreateMessage(&reply);
    int rc = KELIPCSendMessage(argv[2], 1, argv[3], static_cast<unsigned int>(std::strlen(argv[3])),
                               reply);
    int fd = ::open(argv[4], O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      unsigned int n = KELIPCMessageGetResponseDataSize(reply);
      if (n && ::write(fd, KELIPCMessageGetResponseData(reply), n) != static_cast<ssize_t>(n)) rc = 101;
      ::close(fd);
    }
    KELIPCDeleteMessage(reply);
    return rc;
  }
  if (argc >= 3 && std::strcmp(argv[1], "send") == 0) {
    KELIPCMessage reply = nullptr;
    KELIPCCreateMessage(&reply);
    int rc = KELIPCSendMessage(argv[2], 1, "ping", 4, reply);
    bool echoed = KELIPCMessageGetResponseDataSize(reply) == 4 &&
                  std::memcmp(KELIPCMessageGetResponseData(reply), "ping", 4) == 0;
    KELIPCDeleteMessage(reply);
    if (rc == 0 && !echoed) return 100;
    return rc;
  }
  return 1;
}
