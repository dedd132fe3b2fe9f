#pragma once
// One named pump: a listening sequenced-packet socket served by a thread of
// its own, which runs the callback for each message and writes the reply.
// The thread never waits on one peer: it reads and writes every connection
// as far as its packets have come, so a slow or silent peer holds only its
// own connection, and each message and each reply has one deadline. What a
// connection of another user makes the pump keep is bounded: its share of
// the connections, the sender names it keeps checked, and its idle time.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/kelipc/IpcMessage.h"
#include "foundation/kelipc/IpcWire.h"
#include "foundation/kelipc/KELIPC.h"

namespace kelipc {

class MessagePump : public std::enable_shared_from_this<MessagePump> {
 public:
  MessagePump(std::string_view name, bool admin, KELIPCMessageCallback callback, void* context,
              KELIPCPump handle);
  ~MessagePump();
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  // Binds the name and starts the thread; 0 or a Windows code (183 when a pump
  // of that name runs).
  int Start();
  // Ends the thread and frees the name. On the pump's own thread it only asks:
  // the thread ends after the running callback.
  void Stop();
  const std::string& Name() const { return name_; }

  // Sends from this pump register their connection, so that stopping the pump
  // breaks a send that waits for its reply. False once the pump stops.
  bool BeginSend(int fd);
  void EndSend(int fd);

  // The sender names one connection keeps checked: clients name one pump, or
  // a few; a name beyond these takes the place of the oldest, which is checked
  // again when it comes back.
  static constexpr size_t kSenderNamesKept = 16;
  // How long a connection of another user than root and the pump's own may
  // stay without a message before the pump closes it. Set before Start; only
  // the tests' helper shortens it.
  void SetIdleWait(std::chrono::milliseconds wait) { idleWait_ = wait; }
  // What the pump keeps for its connections: their number and the sender names
  // they keep. On the pump's thread only, that is from its callback.
  size_t ConnectionCount() const;
  size_t SenderNamesKept() const;

 private:
  struct Connection;
  void Run();
  bool Receive(Connection& connection);
  bool Serve(Connection& connection, const RequestHeader& request, std::string_view sender,
             std::string_view data);
  bool Flush(Connection& connection);
  void Accept();
  bool MakeRoom(uid_t uid);
  bool Watch(int fd);  // adds a descriptor to the epoll set, waiting for input
  void Drop(int fd);   // closes a connection's descriptor
  void Release();

  const std::string name_;
  const bool admin_;
  const KELIPCMessageCallback callback_;
  void* const context_;
  const KELIPCPump handle_;
  uid_t owner_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int epollFd_ = -1;
  int lockFd_ = -1;
  int folderFd_ = -1;
  std::string socketFile_;  // in the folder of folderFd_; empty once removed
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex sendsMutex_;
  std::set<int> sends_;
  bool sendsClosed_ = false;
  std::vector<Connection> connections_;  // the pump thread's alone
  std::vector<char> packet_;             // likewise: the packet being read
  IpcMessage message_;                   // likewise: the message its callback gets
  uint64_t accepted_ = 0;
  std::chrono::milliseconds idleWait_{std::chrono::seconds(60)};
};

// Whether a pump of that name runs in the process `pid` (any process for pid 0):
// a connection to its socket shows who listens on it.
bool PumpRuns(std::string_view name, pid_t pid);

}  // namespace kelipc
