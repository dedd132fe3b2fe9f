// The other process of the IPC tests.
//   pump NAME READY    runs an echo pump (result 7) until a message of type 99,
//                      touching READY once it runs
//   send NAME          sends "ping" and exits with the send's result (0 when the
//                      echo came back)
//   send NAME TEXT OUT sends TEXT (type 1), writes the reply to OUT and exits
//                      with the send's result
//   resend NAME SOCKET sends "ping", waits until the pump closes a connection
//                      made to SOCKET after it, then sends "ping" again; exits
//                      as "send" does for the two
//   sends NAME COUNT   sends "ping" COUNT times, 3 to 5 ms apart; exits as "send"
//                      does at the first that fails, else 0
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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

// Sends "ping": the send's result, or 100 when no echo came back.
int Ping(const char* target) {
  KELIPCMessage reply = nullptr;
  KELIPCCreateMessage(&reply);
  int rc = KELIPCSendMessage(target, 1, "ping", 4, reply);
  bool echoed = KELIPCMessageGetResponseDataSize(reply) == 4 &&
                std::memcmp(KELIPCMessageGetResponseData(reply), "ping", 4) == 0;
  KELIPCDeleteMessage(reply);
  if (rc == 0 && !echoed) return 100;
  return rc;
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
  if (argc >= 4 && std::strcmp(argv[1], "resend") == 0) {
    if (int rc = Ping(argv[2]); rc != 0) return rc;
    // The pump closes a connection that stays idle; one made after the pooled
    // one was last used closes no earlier than it.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[3], sizeof(addr.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 102;
    timeval bound{30, 0};  // a safety net only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    char c;
    if (::recv(fd, &c, 1, 0) != 0) return 103;
    ::close(fd);
    return Ping(argv[2]);
  }
  if (argc >= 4 && std::strcmp(argv[1], "sends") == 0) {
    for (long i = 0, n = std::atol(argv[3]); i < n; ++i) {
      if (int rc = Ping(argv[2]); rc != 0) return rc;
      std::this_thread::sleep_for(std::chrono::microseconds(3000 + 250 * (i % 9)));
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "send") == 0) return Ping(argv[2]);
  return 1;
}
