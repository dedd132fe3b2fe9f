// The exported functions: handles in, the pump and sender objects behind them.
#include "foundation/kelipc/KELIPC.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/kelipc/IpcMessage.h"
#include "foundation/kelipc/MessagePump.h"
#include "foundation/kelipc/MessageSender.h"

namespace kelipc {
namespace {

// Live pumps by handle. A handle is a number that is never given out twice, so
// a stopped pump's handle finds nothing. Never destroyed: pumps may still run
// while the process ends.
struct PumpTable {
  // Guards both the counter and the map. It is held for table work only, not while a pump starts,
  // stops or sends.
  std::mutex mutex;
  // The last number given out. It is raised before use, so the first handle is 1 and a null handle
  // matches no pump.
  uintptr_t next = 0;
  std::map<uintptr_t, std::shared_ptr<MessagePump>> pumps;
};

PumpTable& Pumps() {
  static PumpTable* table = new PumpTable;
  return *table;
}

// The shared pointer is copied under the lock, so a pump taken out of the table by another thread
// stays alive until the caller is done with it.
std::shared_ptr<MessagePump> FindPump(KELIPCPump handle) {
  PumpTable& t = Pumps();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.pumps.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.pumps.end() ? nullptr : it->second;
}

// With a bad argument `*out` is left as it was; from then on it is null until the pump has started
// and is in the table.
int RunPump(KELIPCPump* out, const char* name, KELIPCMessageCallback callback, void* context,
            bool admin) {
  if (!out || !name || !*name || !callback) return 87;
  *out = nullptr;
  PumpTable& t = Pumps();
  uintptr_t id;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // The number is taken first because the pump is constructed with its own handle. If the start
    // fails the number is simply not used again.
    id = ++t.next;
  }
  auto pump = std::make_shared<MessagePump>(name, admin, callback, context,
                                            reinterpret_cast<KELIPCPump>(id));
  // Starting happens outside the lock, so other handles stay usable meanwhile. Only a pump that
  // started enters the table; otherwise the code goes to the caller and the pump object is
  // released.
  if (int code = pump->Start(); code != 0) return code;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.pumps.emplace(id, pump);
  }
  *out = reinterpret_cast<KELIPCPump>(id);
  return 0;
}

// An unchecked cast: the handle must be null or point to a live IpcMessage. Null stays null, and
// the callers test for it.
IpcMessage* AsMessage(KELIPCMessage message) { return static_cast<IpcMessage*>(message); }

}  // namespace
}  // namespace kelipc

using kelipc::AsMessage;
using kelipc::IpcMessage;

extern "C" {

int KELIPCRunMessagePumpInThread(KELIPCPump* pump, const char* name,
                                 KELIPCMessageCallback callback, void* context) {
  return kelipc::RunPump(pump, name, callback, context, false);
}

int KELIPCRunAdminMessagePumpInThread(KELIPCPump* pump, const char* name,
                                      KELIPCMessageCallback callback, void* context) {
  return kelipc::RunPump(pump, name, callback, context, true);
}

// Finding and removing are one step under the lock, so of two threads stopping the same handle one
// gets the pump and the other gets 6. `found` then keeps the object alive through Stop.
int KELIPCStopMessagePumpInThread(KELIPCPump pump) {
  std::shared_ptr<kelipc::MessagePump> found;
  {
    kelipc::PumpTable& t = kelipc::Pumps();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.pumps.find(reinterpret_cast<uintptr_t>(pump));
    if (it == t.pumps.end()) return 6;
    found = std::move(it->second);
    t.pumps.erase(it);
  }
  found->Stop();  // outside the table's lock: it may wait for a callback
  return 0;
}

// A null or empty name counts as not running.
int KELIPCIsMessagePumpRunning(const char* name) {
  return name && *name && kelipc::PumpRuns(name, 0) ? 1 : 0;
}

// The caller owns the new message and gives it back through KELIPCDeleteMessage.
int KELIPCCreateMessage(KELIPCMessage* message) {
  if (!message) return 87;
  *message = new IpcMessage;
  return 0;
}

// A received message is refused, so a callback cannot free the one it was handed.
int KELIPCDeleteMessage(KELIPCMessage message) {
  IpcMessage* m = AsMessage(message);
  if (!m || m->received) return 87;
  delete m;
  return 0;
}

// `message` may be null, but a received message is refused, as its response field holds the answer
// to give and not a reply to collect.
int KELIPCSendMessage(const char* target, int type, const void* data, unsigned int size,
                      KELIPCMessage message) {
  if (!target) return 87;
  IpcMessage* m = AsMessage(message);
  if (m && m->received) return 87;
  return kelipc::SendMessage(nullptr, target, type, data, size, m);
}

// Arguments are checked before the handle, so a bad argument with an unknown pump gives 87 and not
// 6. Holding `from` keeps the pump object alive during the send even if another thread stops it.
int KELIPCSendMessageFromPump(KELIPCPump pump, const char* target, int type, const void* data,
                              unsigned int size, KELIPCMessage message) {
  if (!target) return 87;
  IpcMessage* m = AsMessage(message);
  if (m && m->received) return 87;
  std::shared_ptr<kelipc::MessagePump> from = kelipc::FindPump(pump);
  if (!from) return 6;
  return kelipc::SendMessage(from.get(), target, type, data, size, m);
}

// Points into the message itself, so it is valid only until the response changes or the message is
// deleted. An empty response gives null.
const void* KELIPCMessageGetResponseData(KELIPCMessage message) {
  IpcMessage* m = AsMessage(message);
  return m && !m->response.empty() ? m->response.data() : nullptr;
}

unsigned int KELIPCMessageGetResponseDataSize(KELIPCMessage message) {
  IpcMessage* m = AsMessage(message);
  return m ? static_cast<unsigned int>(m->response.size()) : 0;
}

// A null message also gives 0, which cannot be told from a callback that returned 0.
int KELIPCMessageGetResult(KELIPCMessage message) {
  IpcMessage* m = AsMessage(message);
  return m ? m->result : 0;
}

// Each call replaces the earlier reply. The length is explicit, so zero bytes are kept, and size 0
// with null data leaves an empty reply.
int KELIPCMessageSetResponseData(KELIPCMessage message, const void* data, unsigned int size) {
  IpcMessage* m = AsMessage(message);
  if (!m || !m->received || (size > 0 && !data)) return 87;
  m->response.assign(static_cast<const char*>(data), size);
  return 0;
}

// The text belongs to the message and lasts no longer than it does; a null message gives an empty
// text, not null.
const char* KELIPCMessageGetSender(KELIPCMessage message) {
  IpcMessage* m = AsMessage(message);
  return m ? m->sender.c_str() : "";
}

// Either output may be null if it is not wanted, and neither is written when the result is 87.
int KELIPCMessageGetSenderCredentials(KELIPCMessage message, int32_t* pid, uint32_t* uid) {
  IpcMessage* m = AsMessage(message);
  if (!m || !m->received) return 87;
  if (pid) *pid = m->senderPid;
  if (uid) *uid = m->senderUid;
  return 0;
}

void KELIPCDelayLoadInitialize(void) {}

}  // extern "C"
