#include "agent/commands/C_KWCommandSwitch.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "agent/foundation/KWCommandIDs.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWLog.h"
#include "platform/CrashGuard.h"

namespace {

// The settings commands carry the login record, passwords and tickets: their
// trace names the command and its field count, never the values.
QString TraceText(const C_KWCommand* message) {
  switch (message->GetCommandID()) {
    case CMD_LOCAL_SETTING_KEYS:
    case CMD_SETTINGS_FROM_CLIENT:
    case CMD_SHARED_SETTINGS_CHANGED:
    case CMD_SETTINGS_CHANGED:
    case CMD_FIRST_SETTINGS_RECEIVED:
      return QStringLiteral("ID:%1 <hidden> (%2 fields)")
          .arg(message->GetCommandID())
          .arg(message->GetFieldCount());
    default:
      return message->ToString();
  }
}

// The switch whose receivers (or connections) mutex this thread holds while it
// calls out of the switch; a call back into the switch that needs the same mutex
// is refused instead of blocking the thread for ever.
thread_local const C_KWCommandSwitch* t_inReceivers = nullptr;
thread_local const C_KWCommandSwitch* t_inConnects = nullptr;

class CallOutScope {
 public:
  CallOutScope(const C_KWCommandSwitch*& slot, const C_KWCommandSwitch* owner)
      : m_slot(slot), m_previous(slot) {
    m_slot = owner;
  }
  ~CallOutScope() { m_slot = m_previous; }
  CallOutScope(const CallOutScope&) = delete;
  CallOutScope& operator=(const CallOutScope&) = delete;

 private:
  const C_KWCommandSwitch*& m_slot;
  const C_KWCommandSwitch* m_previous;
};

bool Traces(int level) { return KWCommandLogLevel() >= level; }

// A receiver's or a connection's failure stays with that call: the dispatch thread
// carries on with the next one.
template <typename Call>
bool CallGuarded(Call call, bool onThrow, const char* where, uint32_t id) {
  try {
    return call();
  } catch (const std::exception& e) {
    KWLogError(QStringLiteral("%1 exception for cmd %2 : %3").arg(where).arg(id).arg(e.what()));
  } catch (...) {
    KWLogError(QStringLiteral("%1 exception for cmd %2").arg(where).arg(id));
  }
  return onThrow;
}

// The dispatch thread's sleep is a bare futex: std::atomic::wait spins and yields
// the processor a few times before it sleeps, which on a link that answers
// requests one by one costs more than the wake-up it tries to save.
void SleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  // Returns at once when the word no longer holds the value; woken or
  // interrupted, the caller looks again.
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void Wake(std::atomic<uint32_t>& word, int count) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

std::unique_ptr<C_KWCommand> IdList(const std::vector<uint32_t>& ids) {
  auto list = std::make_unique<C_KWCommand>(CMD_REGISTER_IDS);
  for (uint32_t id : ids) list->AddULong32(id);
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch thread

// A message copy on the switch's send list.
struct KWQueuedCommand {
  C_KWCommand message;
  KWQueuedCommand* next = nullptr;
};

void C_KWCommandSwitchThread::run() {
  // A fault here (a stack overflow most of all) is reported on a stack of its own.
  plat::CrashGuard::ThreadStack crashStack;
  while (m_switch->m_running.load()) {
    KWQueuedCommand* list = m_switch->TakeQueued();
    for (KWQueuedCommand* node = list; node; node = node->next) {
      if (!m_switch->m_running.load()) break;  // queued messages are dropped at stop
      const C_KWCommand* message = &node->message;
      try {
        bool delivered = SendToReceive(message);
        uint32_t id = message->GetCommandID();
        // The settings keys and values stay inside the process, and nobody waits for them.
        if (id == CMD_LOCAL_SETTING_KEYS || id == CMD_SETTINGS_FROM_CLIENT) continue;
        bool forwarded = SendToConnect(message);
        if (!delivered && !forwarded) AnswerNoReceiver(message);
      } catch (...) {
        KWLogError(QStringLiteral("C_KWCommandSwitchThread::run() exception for cmd %1")
                       .arg(message->GetCommandID()));
      }
    }
    m_switch->Recycle(list);
  }
}

bool C_KWCommandSwitchThread::SendToReceive(const C_KWCommand* message) {
  C_KWCommandSwitch& sw = *m_switch;
  std::lock_guard<std::mutex> lock(sw.m_receiversMutex);
  CallOutScope scope(t_inReceivers, &sw);
  auto found = sw.m_receiverRegs.find(message->GetCommandID());
  if (found == sw.m_receiverRegs.end() || found->second.empty()) return message->GetSenderID() == 0;
  if (Traces(5))
    KWLog(5, 1, 0, QStringLiteral("C_KWCommandSwitchThread::SendToReceive() : ") + TraceText(message));
  // Receivers cannot change the table while the mutex is held, so the list is stable.
  for (I_KWCommandReceive* receiver : found->second) {
    bool passOn = CallGuarded([&] { return receiver->Receive(message); }, true,
                              "C_KWCommandSwitchThread::SendToReceive()", message->GetCommandID());
    if (!passOn) break;
  }
  return true;
}

bool C_KWCommandSwitchThread::SendToConnect(const C_KWCommand* message) {
  C_KWCommandSwitch& sw = *m_switch;
  std::lock_guard<std::mutex> lock(sw.m_connectsMutex);
  CallOutScope scope(t_inConnects, &sw);
  auto found = sw.m_connectRegs.find(message->GetCommandID());
  if (found == sw.m_connectRegs.end() || found->second.empty()) return message->GetSenderID() == 0;
  const uint64_t cameFrom = message->GetConnectID();
  const std::vector<I_KWConnect*>& list = found->second;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    I_KWConnect* connect = *it;
    if (Traces(5))
      KWLog(5, 1, 0, QStringLiteral("C_KWCommandSwitchThread::SendToConnect() : ") + TraceText(message));
    if (KWIdentityOf(connect) == cameFrom) continue;
    bool ready = CallGuarded([&] { return connect->GetState() == KW_CONNECT_READY; }, false,
                             "C_KWCommandSwitchThread::SendToConnect()", message->GetCommandID());
    if (!ready) continue;
    bool sent =
        CallGuarded([&] { return connect->Send(message->GetBuffer(), message->GetLength()); },
                    false, "C_KWCommandSwitchThread::SendToConnect()", message->GetCommandID());
    if (!sent) return false;
  }
  return true;
}

void C_KWCommandSwitchThread::AnswerNoReceiver(const C_KWCommand* message) {
  C_KWCommandSwitch& sw = *m_switch;
  const uint64_t waiting = message->GetSenderID();
  C_KWCommand answer(CMD_NO_RECEIVER);
  answer.SetSenderID(waiting);
  std::lock_guard<std::mutex> lock(sw.m_receiversMutex);
  CallOutScope scope(t_inReceivers, &sw);
  auto found = sw.m_receiverRegs.find(CMD_NO_RECEIVER);
  if (found == sw.m_receiverRegs.end()) return;
  for (I_KWCommandReceive* receiver : found->second) {
    if (KWIdentityOf(receiver) != waiting) continue;
    bool passOn = CallGuarded([&] { return receiver->Receive(&answer); }, true,
                              "C_KWCommandSwitchThread::AnswerNoReceiver()", CMD_NO_RECEIVER);
    if (!passOn) break;
  }
}

// ---------------------------------------------------------------------------
// Switch

C_KWCommandSwitch::C_KWCommandSwitch() {
  m_thread = std::make_unique<C_KWCommandSwitchThread>(this);
  m_thread->start(QThread::InheritPriority);
}

namespace {

constexpr size_t kMaxSpares = 1024;
constexpr size_t kSpareRefill = 32;
// Largest message capacity a spare node may keep.
constexpr uint32_t kSpareKeepBytes = 4096;

void FreeList(KWQueuedCommand* list) {
  while (list) {
    KWQueuedCommand* next = list->next;
    delete list;
    list = next;
  }
}

// Each sending thread keeps a few spare copies, refilled from a switch's spares in
// small batches so that the spares' lock is rarely taken.
struct SparePool {
  std::vector<KWQueuedCommand*> nodes;
  ~SparePool() {
    for (KWQueuedCommand* node : nodes) delete node;
  }
};
thread_local SparePool t_pool;

}  // namespace

C_KWCommandSwitch::~C_KWCommandSwitch() {
  m_running.store(false);
  m_sleeping.store(0);
  Wake(m_sleeping, INT_MAX);
  m_thread->wait();
  m_thread.reset();
  FreeList(m_pushed.exchange(nullptr));
  for (KWQueuedCommand* node : m_spares) delete node;
}

KWQueuedCommand* C_KWCommandSwitch::TakeQueued() {
  for (;;) {
    KWQueuedCommand* pushed = m_pushed.exchange(nullptr, std::memory_order_acquire);
    if (pushed) {
      // Most recent first: reversed, the list is in send order.
      KWQueuedCommand* ordered = nullptr;
      while (pushed) {
        KWQueuedCommand* next = pushed->next;
        pushed->next = ordered;
        ordered = pushed;
        pushed = next;
      }
      return ordered;
    }
    if (!m_running.load()) return nullptr;
    // Nothing queued: sleep until a send. No watching the list first: on a link
    // that answers requests one by one a watch spins through every round trip.
    // A sender that pushes after this store sees it and wakes us; one that pushed
    // before it is seen by the test below. The sleep ends once a sender (or the
    // destructor) has cleared the flag.
    m_sleeping.store(1);
    while (m_sleeping.load() == 1 && m_pushed.load() == nullptr && m_running.load())
      SleepWhile(m_sleeping, 1);
    m_sleeping.store(0);
  }
}

void C_KWCommandSwitch::Recycle(KWQueuedCommand* list) {
  // Only small nodes are kept: a spare holding a large message's bytes would keep
  // that memory for good. Settings are wiped before their node goes, so no
  // password outlives its delivery.
  KWQueuedCommand* drop = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_sparesMutex);
    while (list) {
      KWQueuedCommand* next = list->next;
      const uint32_t id = list->message.GetCommandID();
      const bool secret = id == CMD_LOCAL_SETTING_KEYS || id == CMD_SETTINGS_FROM_CLIENT;
      if (secret && list->message.GetLength() > 0) {
        std::memset(const_cast<uint8_t*>(list->message.GetBuffer()), 0, list->message.GetLength());
      }
      if (!secret && list->message.GetCapacity() <= kSpareKeepBytes && m_spares.size() < kMaxSpares) {
        m_spares.push_back(list);
      } else {
        list->next = drop;
        drop = list;
      }
      list = next;
    }
  }
  FreeList(drop);
}

bool C_KWCommandSwitch::Send(const I_KWCommand* message) {
  if (!message || !m_running.load()) return false;
  try {
    std::vector<KWQueuedCommand*>& pool = t_pool.nodes;
    if (pool.empty()) {
      std::lock_guard<std::mutex> lock(m_sparesMutex);
      for (size_t i = 0; i < kSpareRefill && !m_spares.empty(); ++i) {
        pool.push_back(m_spares.back());
        m_spares.pop_back();
      }
    }
    KWQueuedCommand* node = nullptr;
    if (pool.empty()) {
      node = new KWQueuedCommand;
    } else {
      node = pool.back();
      pool.pop_back();
    }
    if (!node->message.Parse(message->GetBuffer(), message->GetLength())) {
      pool.push_back(node);
      return false;
    }
    node->next = m_pushed.load(std::memory_order_relaxed);
    while (!m_pushed.compare_exchange_weak(node->next, node)) {
    }
    // Only the one send that clears the flag wakes the thread.
    if (m_sleeping.load() != 0 && m_sleeping.exchange(0) != 0) Wake(m_sleeping, 1);
    return true;
  } catch (const std::bad_alloc&) {
    KWLogError(QStringLiteral("C_KWCommandSwitch::Send() out of memory"));
    return false;
  }
}

bool C_KWCommandSwitch::RefuseReentry(bool holding, const char* operation) const {
  if (!holding) return false;
  KWLogError(QStringLiteral("C_KWCommandSwitch::%1 refused during a delivery").arg(operation));
  return true;
}

bool C_KWCommandSwitch::AddReceiver(I_KWCommandReceive* receiver, int32_t priority) {
  if (!receiver || !m_running.load()) return false;
  if (RefuseReentry(t_inReceivers == this, "AddReceiver()")) return false;
  std::lock_guard<std::mutex> lock(m_receiversMutex);
  return m_priorities.emplace(receiver, priority).second;
}

bool C_KWCommandSwitch::RemoveReceiver(I_KWCommandReceive* receiver) {
  if (RefuseReentry(t_inReceivers == this, "RemoveReceiver()")) return false;
  std::lock_guard<std::mutex> lock(m_receiversMutex);
  if (m_priorities.erase(receiver) == 0) return false;
  for (auto it = m_receiverRegs.begin(); it != m_receiverRegs.end();) {
    std::erase(it->second, receiver);
    it = it->second.empty() ? m_receiverRegs.erase(it) : std::next(it);
  }
  return true;
}

bool C_KWCommandSwitch::IsListedLocked(I_KWConnect* connect) const {
  return std::find(m_connects.begin(), m_connects.end(), connect) != m_connects.end();
}

bool C_KWCommandSwitch::AddConnectLocked(I_KWConnect* connect) {
  if (IsListedLocked(connect)) return false;
  m_connects.push_back(connect);
  return true;
}

bool C_KWCommandSwitch::RemoveConnectLocked(I_KWConnect* connect) {
  for (auto it = m_connectRegs.begin(); it != m_connectRegs.end();) {
    std::erase(it->second, connect);
    it = it->second.empty() ? m_connectRegs.erase(it) : std::next(it);
  }
  auto listed = std::find(m_connects.begin(), m_connects.end(), connect);
  if (listed == m_connects.end()) return false;
  m_connects.erase(listed);
  return true;
}

bool C_KWCommandSwitch::AddConnect(I_KWConnect* connect) {
  if (!connect || !m_running.load()) return false;
  if (RefuseReentry(t_inConnects == this, "AddConnect()")) return false;
  std::lock_guard<std::mutex> lock(m_connectsMutex);
  return AddConnectLocked(connect);
}

bool C_KWCommandSwitch::RemoveConnect(I_KWConnect* connect) {
  if (RefuseReentry(t_inConnects == this, "RemoveConnect()")) return false;
  std::lock_guard<std::mutex> lock(m_connectsMutex);
  return RemoveConnectLocked(connect);
}

void C_KWCommandSwitch::AnnounceLocked(const std::vector<uint32_t>& ids, I_KWConnect* except) {
  std::unique_ptr<C_KWCommand> list;
  CallOutScope scope(t_inConnects, this);
  for (I_KWConnect* connect : m_connects) {
    if (connect == except) continue;
    bool ready = CallGuarded([&] { return connect->GetState() == KW_CONNECT_READY; }, false,
                             "C_KWCommandSwitch::Announce()", CMD_REGISTER_IDS);
    if (!ready) continue;
    if (!list) list = IdList(ids);
    CallGuarded([&] { return connect->Send(list->GetBuffer(), list->GetLength()); }, false,
                "C_KWCommandSwitch::Announce()", CMD_REGISTER_IDS);
  }
}

bool C_KWCommandSwitch::RegisterCommandID(uint32_t id, I_KWCommandReceive* receiver) {
  if (!receiver || !m_running.load()) return false;
  if (RefuseReentry(t_inReceivers == this, "RegisterCommandID()")) return false;
  std::lock_guard<std::mutex> lock(m_receiversMutex);
  auto known = m_priorities.find(receiver);
  if (known == m_priorities.end()) return false;
  std::vector<I_KWCommandReceive*>& list = m_receiverRegs[id];
  if (list.empty() && !RefuseReentry(t_inConnects == this, "RegisterCommandID()")) {
    // The first local receiver of an id: the far ends learn that we now want it.
    CallOutScope scope(t_inReceivers, this);
    std::lock_guard<std::mutex> connectsLock(m_connectsMutex);
    if (!m_connects.empty()) AnnounceLocked({id}, nullptr);
  }
  if (Traces(5))
    KWLog(5, 1, 0, QStringLiteral("C_KWCommandSwitch::RegisterCommandID() Register cmd %1 for receiver")
              .arg(id));
  if (std::find(list.begin(), list.end(), receiver) == list.end()) {
    // After every receiver of the same or a smaller priority: equal priorities keep
    // the order in which they registered.
    const int32_t priority = known->second;
    auto at = std::find_if(list.begin(), list.end(),
                           [&](I_KWCommandReceive* r) { return m_priorities[r] > priority; });
    list.insert(at, receiver);
  }
  return true;
}

bool C_KWCommandSwitch::RegisterCommandID(uint32_t id, I_KWConnect* connect) {
  if (!connect || !m_running.load()) return false;
  if (RefuseReentry(t_inConnects == this, "RegisterCommandID()")) return false;
  std::lock_guard<std::mutex> lock(m_connectsMutex);
  if (!IsListedLocked(connect)) return false;
  std::vector<I_KWConnect*>& list = m_connectRegs[id];
  if (list.empty()) AnnounceLocked({id}, connect);
  if (Traces(5))
    KWLog(5, 1, 0, QStringLiteral("C_KWCommandSwitch::RegisterCommandID() Register cmd %1 for connect")
              .arg(id));
  if (std::find(list.begin(), list.end(), connect) == list.end()) list.push_back(connect);
  return true;
}

bool C_KWCommandSwitch::RegisterCommandIDs(const std::vector<uint32_t>& ids, I_KWConnect* connect) {
  if (!connect || !m_running.load()) return false;
  if (RefuseReentry(t_inConnects == this, "RegisterCommandIDs()")) return false;
  std::lock_guard<std::mutex> lock(m_connectsMutex);
  if (!IsListedLocked(connect)) return false;
  for (uint32_t id : ids) {
    std::vector<I_KWConnect*>& list = m_connectRegs[id];
    if (std::find(list.begin(), list.end(), connect) == list.end()) list.push_back(connect);
  }
  // The other far ends learn what this one wants, so that they route it here.
  AnnounceLocked(ids, connect);
  return true;
}

void C_KWCommandSwitch::ConnectionEvent(I_KWConnect* connect, int state) {
  if (!connect || !m_running.load()) return;
  if (RefuseReentry(t_inConnects == this, "ConnectionEvent()")) return;
  // A link that is going away is never adopted: its owner may have removed it
  // already and be about to delete it.
  if (state != KW_CONNECT_DISCONNECTING && state != KW_CONNECT_DISCONNECTED) {
    std::lock_guard<std::mutex> lock(m_connectsMutex);
    AddConnectLocked(connect);
  }
  if (state == KW_CONNECT_DISCONNECTED) {
    RemoveConnect(connect);
    return;
  }
  if (state != KW_CONNECT_CONNECTED) return;

  if (Traces(4))
    KWLog(4, 1, 0, QStringLiteral("C_KWCommandSwitch::ConnectionEvent() a connect is connected"));
  // The list is built from one view of each table; no lock is held while the
  // connection sends it.
  std::vector<uint32_t> ids;
  if (t_inReceivers != this) {
    std::lock_guard<std::mutex> lock(m_receiversMutex);
    for (const auto& [id, receivers] : m_receiverRegs) ids.insert(ids.end(), receivers.size(), id);
  }
  {
    std::lock_guard<std::mutex> lock(m_connectsMutex);
    for (const auto& [id, connects] : m_connectRegs)
      if (!connects.empty() && connects.back() != connect) ids.push_back(id);
  }
  std::unique_ptr<C_KWCommand> list = IdList(ids);
  if (Traces(5))
    KWLog(5, 1, 0, QStringLiteral("C_KWCommandSwitch::ConnectionEvent() Register : send ") + list->ToString());
  CallGuarded([&] { return connect->Send(list->GetBuffer(), list->GetLength()); }, false,
              "C_KWCommandSwitch::ConnectionEvent()", CMD_REGISTER_IDS);
}
