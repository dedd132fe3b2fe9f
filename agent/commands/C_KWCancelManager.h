#pragma once
#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "agent/commands/I_KWCancelManager.h"

class I_KWCommandSwitch;

// Passes the cancel, pause and resume commands to every object registered for the
// request id, and remembers the last ids it was told about so that a request that
// registers late still gets them.
class C_KWCancelManager : public I_KWCancelManager {
 public:
  static constexpr size_t kMemory = 25;

  // With a switch, the manager registers as a receiver of the six commands; without
  // one it works but receives no commands.
  explicit C_KWCancelManager(I_KWCommandSwitch* commandSwitch = nullptr);
  ~C_KWCancelManager() override;

  C_KWCancelManager(const C_KWCancelManager&) = delete;
  C_KWCancelManager& operator=(const C_KWCancelManager&) = delete;

  bool Receive(const I_KWCommand* message) override;
  void Register(uint64_t requestId, I_KWCancel* cancellable) override;
  void Unregister(uint64_t requestId, I_KWCancel* cancellable) override;
  void Cancel(uint64_t requestId) override;
  void Resume(uint64_t requestId) override;
  void Pause(uint64_t requestId) override;
  void CancelAll() override;
  void ResumeAll() override;
  void PauseAll() override;

 private:
  enum class Action { Cancel, Pause, Resume };
  void Act(Action action, uint64_t requestId);
  static void Remember(std::deque<uint64_t>& ids, uint64_t requestId);

  std::mutex m_mutex;
  std::multimap<uint64_t, I_KWCancel*> m_table;
  std::deque<uint64_t> m_cancelledIds;
  std::deque<uint64_t> m_pausedIds;
  std::deque<uint64_t> m_resumedIds;
  std::atomic<bool> m_pauseAll{false};
  std::atomic<bool> m_cancelAll{false};
};
