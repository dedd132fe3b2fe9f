#include "foundation/kelipc/MessageSender.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/kelipc/MessagePump.h"
#include "foundation/kelipc/Packets.h"
#include "foundation/kelipc/PumpFolders.h"

namespace kelipc {
namespace {

constexpr size_t kIdlePerTarget = 8;
// A pump whose queue stays full this long counts as busy.
constexpr int kConnectWaitMs = 5000;

// Open connections without a message in flight, by target. Never destroyed:
// senders may run while the process ends.
struct Pool {
  std::mutex mutex;
  std::map<std::string, std::vector<int>> idle;
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

constexpr char kRootName[] = "PLAT_ROOT=";
constexpr size_t kRootNameSize = sizeof(kRootName) - 1;

// What a thread keeps from one message to the next: the buffer of the key,
// and where the environment's table held PLAT_ROOT at the last look.
struct ThreadState {
  std::string key;
  // The pool's list of idle connections for the last target the thread gave a
  // connection back to, by its key: the table keeps its entries for good.
  std::string listKey;
  std::vector<int>* list = nullptr;
  char** table = nullptr;      // the table looked at
  std::vector<char*> entries;  // its entries then, the closing null included
  long root = -1;              // the index of PLAT_ROOT's entry, or -1
};

// Not inlined: its address is then found once per message, not again at each use.
[[gnu::noinline]] ThreadState& TheThreadState() {
  thread_local ThreadState state;
  return state;
}

// getenv("PLAT_ROOT"), without comparing every entry's name at every message.
// setenv, putenv and unsetenv put a new entry in the table, or move the ones
// after a removed one, so a table with the same entries in the same places
// holds the same variables; the value is read through the entry each time.
const char* PlatRoot(ThreadState& state) {
  char** table = environ;
  if (table && table == state.table &&
      std::memcmp(table, state.entries.data(), state.entries.size() * sizeof(char*)) == 0) {
    if (state.root < 0) return nullptr;
    const char* entry = table[state.root];
    if (std::strncmp(entry, kRootName, kRootNameSize) == 0) return entry + kRootNameSize;
  }
  state.table = table;
  state.entries.clear();
  state.root = -1;
  if (!table) return nullptr;
  for (char** entry = table;; ++entry) {
    state.entries.push_back(*entry);
    if (!*entry) break;
    // The other entries are passed at their first two bytes.
    const char* e = *entry;
    if (state.root < 0 && e[0] == 'P' && e[1] == 'L' &&
        std::strncmp(e, kRootName, kRootNameSize) == 0)
      state.root = entry - table;
  }
  return state.root < 0 ? nullptr : table[state.root] + kRootNameSize;
}

// The same name means another pump under another PLAT_ROOT, read at every
// message: a process may move its root (tests do). Written into the thread's
// own buffer, which keeps its room from one message to the next.
const std::string& PoolKey(ThreadState& state, std::string_view target) {
  const char* root = PlatRoot(state);
  std::string& key = state.key;
  key.assign(target);
  key += '\0';
  if (root) key += root;
  return key;
}

// An idle connection to the target, or -1. `list`, when not already the
// target's list of idle connections, becomes it, or null before its first
// connection was given back; an entry stays once made, so the list found
// serves to give the connection back.
int TakeIdle(const std::string& key, std::vector<int>*& list) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (!list) {
    auto it = pool.idle.find(key);
    list = it == pool.idle.end() ? nullptr : &it->second;
  }
  if (!list || list->empty()) return -1;
  int fd = list->back();
  list->pop_back();
  return fd;
}

void GiveBack(const std::string& key, std::vector<int>*& list, int fd) {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!list) list = &pool.idle[key];
    if (list->size() < kIdlePerTarget) {
      list->push_back(fd);
      return;
    }
  }
  ::close(fd);
}

int CodeOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return 2;
    case EACCES:
    case EPERM:
      return 5;
    case EAGAIN:
      return 231;
    case EMSGSIZE:
      return 87;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case EPROTO:
    case ESHUTDOWN:
      return 109;
    default:
      return 31;
  }
}

// A new connection to the named pump; 0 or a Windows code.
int Connect(std::string_view target, int& fd) {
  std::string file;
  if (!PumpFolders::FileName(target, file)) return 87;
  int code = 2;
  for (const PumpFolder& folder : PumpFolders::Lookup()) {
    // Reached through the folder's descriptor: a long folder or name never
    // makes the address too long.
    int folderFd = OpenFolder(folder.sockets);
    if (folderFd < 0) continue;  // no such folder: no pump there
    sockaddr_un addr{};
    if (!SocketAddress(folderFd, file, addr)) {
      ::close(folderFd);
      return 206;
    }
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      ::close(folderFd);
      return 31;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) != 0 &&
           errno == EAGAIN && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int err = errno;
    ::close(folderFd);
    if (rc == 0) {
      // Blocking from here on: a send or a reply wait is one call.
      int fl = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
      return 0;
    }
    ::close(fd);
    fd = -1;
    code = CodeOfErrno(err);
    if (code != 2) return code;  // found but refused or busy: no other folder answers for it
  }
  return code;
}

// Sends over one connection and reads the reply; an errno value.
int Exchange(int fd, std::string_view sender, int type, const void* data, unsigned int size,
             IpcMessage* reply, bool& sent) {
  sent = false;
  RequestHeader header{kRequestMagic, reply ? kFlagWantsReply : 0u, type,
                       static_cast<uint32_t>(sender.size()), size};
  if (int err = WriteMessage(fd, &header, sizeof(header), sender, data, size); err != 0)
    return err;
  sent = true;
  if (!reply) return 0;
  // Read into the message's own buffer, which keeps its room for a message
  // that is sent again.
  Incoming in;
  in.data.swap(reply->response);
  // No bound on the callback's time: the wait ends when the receiver answers,
  // goes away (its end closes the connection) or the sending pump stops.
  int err = ReadReply(fd, -1, in);
  reply->response.swap(in.data);
  if (err != 0) {
    reply->response.clear();
    return err;
  }
  reply->result = in.reply.result;
  return 0;
}

}  // namespace

int SendMessage(MessagePump* from, std::string_view target, int type, const void* data,
                unsigned int size, IpcMessage* reply) {
  if (target.empty() || (size > 0 && !data)) return 87;
  if (size > kMessageCap) return 87;
  std::string_view sender = from ? std::string_view(from->Name()) : std::string_view();
  if (sender.size() > kSenderMax) return 87;
  ThreadState& state = TheThreadState();
  const std::string& key = PoolKey(state, target);
  // Null, or known to be the target's list (TakeIdle then need not look it up).
  std::vector<int>* idle = state.list && key == state.listKey ? state.list : nullptr;
  if (reply) {
    reply->response.clear();
    reply->result = 0;
  }
  // A kept connection may have been closed by a pump that ended since; a
  // message that was not taken at all is sent once more on a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = attempt == 0 ? TakeIdle(key, idle) : -1;
    bool pooled = fd >= 0;
    if (!pooled) {
      if (int code = Connect(target, fd); code != 0) return code;
    }
    if (from && !from->BeginSend(fd)) {
      ::close(fd);
      return 6;
    }
    bool sent = false;
    int err = Exchange(fd, sender, type, data, size, reply, sent);
    if (from) from->EndSend(fd);
    if (err == 0) {
      GiveBack(key, idle, fd);
      if (state.list != idle) {
        state.listKey = key;
        state.list = idle;
      }
      return 0;
    }
    ::close(fd);
    if (!(pooled && !sent && (err == EPIPE || err == ECONNRESET || err == ENOTCONN)))
      return CodeOfErrno(err);
  }
  return 109;
}

}  // namespace kelipc
