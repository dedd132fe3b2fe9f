/*
 * Fans cancel, pause and resume out to registered objects, whether they arrive as switch commands
 * or as direct calls. Receive maps a command to a method; the single-id methods meet in Act, while
 * the "all" methods walk the whole table and pass id 0. One mutex guards the table and the three
 * id memories and stays held while the objects are called, so an object must not call back into
 * the manager from there. The table holds plain pointers: an object has to unregister before it is
 * destroyed.
 */
#include "agent/commands/C_KWCancelManager.h"

#include <algorithm>

#include "agent/commands/I_KWCommandSwitch.h"
#include "agent/foundation/KWCommandIDs.h"

namespace {
bool Contains(const std::deque<uint64_t>& ids, uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
}  // namespace

C_KWCancelManager::C_KWCancelManager(I_KWCommandSwitch* commandSwitch) {
  if (!commandSwitch) return;
  // The switch refuses a command id from a receiver it does not know, so this comes before the
  // registrations.
  commandSwitch->AddReceiver(this, 2);
  for (uint32_t id :
       {CMD_CANCEL, CMD_PAUSE, CMD_RESUME, CMD_CANCEL_ALL, CMD_PAUSE_ALL, CMD_RESUME_ALL})
    commandSwitch->RegisterCommandID(id, static_cast<I_KWCommandReceive*>(this));
}

// The switch is stopped before the manager goes; nothing is taken out of it here.
C_KWCancelManager::~C_KWCancelManager() = default;

bool C_KWCancelManager::Receive(const I_KWCommand* message) {
  if (!message) return false;
  switch (message->GetCommandID()) {
    case CMD_CANCEL_ALL:
      CancelAll();
      break;
    case CMD_PAUSE_ALL:
      PauseAll();
      break;
    case CMD_RESUME_ALL:
      ResumeAll();
      break;
    case CMD_CANCEL:
      Cancel(message->GetRequestID());
      break;
    case CMD_PAUSE:
      Pause(message->GetRequestID());
      break;
    case CMD_RESUME:
      Resume(message->GetRequestID());
      break;
    default:
      break;
  }
  return true;  // later receivers of the command see it too
}

void C_KWCancelManager::Register(uint64_t requestId, I_KWCancel* cancellable) {
  if (requestId == 0 || !cancellable) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Insertion and catch-up share one lock: a concurrent Act either came before and is replayed
  // from memory, or comes after and finds the entry.
  m_table.emplace(requestId, cancellable);
  // Catch up with what happened before the request started, in a fixed order.
  if (Contains(m_cancelledIds, requestId) || m_cancelAll.load()) cancellable->Cancel(requestId);
  if (Contains(m_pausedIds, requestId) || m_pauseAll.load()) cancellable->Pause(requestId);
  if (Contains(m_resumedIds, requestId)) cancellable->Resume(requestId);
}

void C_KWCancelManager::Unregister(uint64_t requestId, I_KWCancel* cancellable) {
  if (requestId == 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Several objects may share an id; only this object's entries go, repeats included.
  auto [first, last] = m_table.equal_range(requestId);
  for (auto it = first; it != last;)
    it = it->second == cancellable ? m_table.erase(it) : std::next(it);
}

void C_KWCancelManager::Remember(std::deque<uint64_t>& ids, uint64_t requestId) {
  ids.push_back(requestId);
  // With 25 ids held, the 26th drops the oldest. A repeated id takes a slot each time.
  if (ids.size() > kMemory) ids.pop_front();
}

void C_KWCancelManager::Act(Action action, uint64_t requestId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::deque<uint64_t>& memory = action == Action::Cancel  ? m_cancelledIds
                                 : action == Action::Pause ? m_pausedIds
                                                           : m_resumedIds;
  // Remembered even when no object has the id yet, since its request may still register.
  Remember(memory, requestId);
  auto [first, last] = m_table.equal_range(requestId);
  for (auto it = first; it != last; ++it) {
    if (action == Action::Cancel)
      it->second->Cancel(requestId);
    else if (action == Action::Pause)
      it->second->Pause(requestId);
    else
      it->second->Resume(requestId);
  }
}

void C_KWCancelManager::Cancel(uint64_t requestId) {
  if (requestId == 0) return CancelAll();
  Act(Action::Cancel, requestId);
}

void C_KWCancelManager::Pause(uint64_t requestId) {
  if (requestId == 0) return PauseAll();
  Act(Action::Pause, requestId);
}

void C_KWCancelManager::Resume(uint64_t requestId) {
  if (requestId == 0) return ResumeAll();
  Act(Action::Resume, requestId);
}

void C_KWCancelManager::CancelAll() {
  // Set during the sweep only: a request that registers while it runs is
  // cancelled too, one that registers after it is not.
  m_cancelAll.store(true);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [id, cancellable] : m_table) cancellable->Cancel(0);
  }
  m_cancelAll.store(false);
}

void C_KWCancelManager::PauseAll() {
  // Stays set until ResumeAll, so later requests start paused. An object that registers between
  // this store and the sweep is paused twice.
  m_pauseAll.store(true);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [id, cancellable] : m_table) cancellable->Pause(0);
}

void C_KWCancelManager::ResumeAll() {
  // Cleared before the sweep, so a request that registers after it is not paused by this flag.
  m_pauseAll.store(false);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [id, cancellable] : m_table) cancellable->Resume(0);
}
