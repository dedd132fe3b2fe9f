/*
 * Keeps the registered, cancelled and paused request ids of one object in three lists under one
 * mutex. Cancel and Pause act only on registered ids, and id 0 stands for all those registered at
 * that moment. Registering and unregistering also tell the cancel manager, if there is one, after
 * the lock is released.
 */
#include "agent/commands/C_KWCancel.h"

#include <algorithm>

#include "agent/commands/I_KWCancelManager.h"
#include "agent/commands/KWCommandServices.h"

namespace {
bool Contains(const std::vector<uint64_t>& list, uint64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}
// Takes out one entry only: after two Pause(5) calls, one Resume(5) leaves 5 paused.
void RemoveFirst(std::vector<uint64_t>& list, uint64_t id) {
  auto it = std::find(list.begin(), list.end(), id);
  if (it != list.end()) list.erase(it);
}
}  // namespace

void C_KWCancel::Cancel(uint64_t requestId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (requestId == 0)
    m_cancelled.insert(m_cancelled.end(), m_registered.begin(), m_registered.end());
  else if (Contains(m_registered, requestId))
    m_cancelled.push_back(requestId);
}

void C_KWCancel::Resume(uint64_t requestId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (requestId == 0)
    m_paused.clear();
  else
    RemoveFirst(m_paused, requestId);
}

void C_KWCancel::Pause(uint64_t requestId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (requestId == 0) {
    m_paused.insert(m_paused.end(), m_registered.begin(), m_registered.end());
    if (Contains(m_registered, 0)) m_paused.push_back(0);
  } else if (Contains(m_registered, requestId)) {
    m_paused.push_back(requestId);
  }
}

void C_KWCancel::RegisterRequest(uint64_t requestId) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Listed before the manager hears of it, so that a Cancel it calls back at once finds the id
    // and is not ignored.
    m_registered.push_back(requestId);
  }
  // Not under the object's lock: the manager calls back into Cancel and Pause.
  if (I_KWCancelManager* manager = KWGetCancelManager()) manager->Register(requestId, this);
}

void C_KWCancel::UnregisterRequest(uint64_t requestId) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    RemoveFirst(m_registered, requestId);
  }
  if (I_KWCancelManager* manager = KWGetCancelManager()) manager->Unregister(requestId, this);
}

// Id 0 is no wildcard here: after Cancel(0) with only 5 registered, 5 is cancelled and 0 is not.
bool C_KWCancel::IsCancelled(uint64_t requestId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Contains(m_cancelled, requestId);
}

bool C_KWCancel::IsPaused(uint64_t requestId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Contains(m_paused, requestId);
}
