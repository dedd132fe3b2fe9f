#pragma once
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/I_KWCommandSwitch.h"

class C_KWCommandSwitch;
struct KWQueuedCommand;

// The one dispatch thread of a switch: delivers queued messages in send order.
class C_KWCommandSwitchThread : public QThread {
 public:
  explicit C_KWCommandSwitchThread(C_KWCommandSwitch* owner) : m_switch(owner) {}
  ~C_KWCommandSwitchThread() override = default;

  // Local receivers of the message's id, in priority order; true when the message
  // was delivered (or nobody waits for it).
  bool SendToReceive(const C_KWCommand* message);
  // Ready connections that registered the id, except the one it came from.
  bool SendToConnect(const C_KWCommand* message);

 protected:
  void run() override;

 private:
  void AnswerNoReceiver(const C_KWCommand* message);

  C_KWCommandSwitch* m_switch;
};

// The process-wide router of command messages between receivers inside the
// process and connections to other processes.
class C_KWCommandSwitch : public I_KWCommandSwitch {
 public:
  C_KWCommandSwitch();
  ~C_KWCommandSwitch() override;

  C_KWCommandSwitch(const C_KWCommandSwitch&) = delete;
  C_KWCommandSwitch& operator=(const C_KWCommandSwitch&) = delete;

  bool Send(const I_KWCommand* message) override;
  bool AddReceiver(I_KWCommandReceive* receiver, int32_t priority) override;
  bool RemoveReceiver(I_KWCommandReceive* receiver) override;
  bool AddConnect(I_KWConnect* connect) override;
  bool RemoveConnect(I_KWConnect* connect) override;
  bool RegisterCommandIDs(const std::vector<uint32_t>& ids, I_KWConnect* connect) override;
  bool RegisterCommandID(uint32_t id, I_KWConnect* connect) override;
  bool RegisterCommandID(uint32_t id, I_KWCommandReceive* receiver) override;
  void ConnectionEvent(I_KWConnect* connect, int state) override;

 private:
  friend class C_KWCommandSwitchThread;

  // Takes every message sent so far, oldest first, waiting while there is none;
  // null once stopped.
  KWQueuedCommand* TakeQueued();
  // Keeps delivered messages for the next sends, frees the rest.
  void Recycle(KWQueuedCommand* list);
  bool AddConnectLocked(I_KWConnect* connect);
  bool RemoveConnectLocked(I_KWConnect* connect);
  bool IsListedLocked(I_KWConnect* connect) const;
  // Sends a 10066 of `ids` to every listed ready connection but `except`.
  void AnnounceLocked(const std::vector<uint32_t>& ids, I_KWConnect* except);
  // True (and logged) when called from inside a delivery that holds `mutex` on
  // this thread: waiting for it would block the dispatch thread forever.
  bool RefuseReentry(bool holding, const char* operation) const;

  std::atomic<bool> m_running{true};

  // Sends push onto this list without a lock, most recent first; the dispatch
  // thread takes the whole list at once. It sleeps on the flag (1 while it sleeps
  // or is about to), and only a send that finds it set pays for a wake-up.
  std::atomic<KWQueuedCommand*> m_pushed{nullptr};
  std::atomic<uint32_t> m_sleeping{0};
  // Delivered messages kept for the next sends: a copy made on one thread and freed
  // on another would otherwise cost a trip through the allocator's locks each.
  std::mutex m_sparesMutex;
  std::vector<KWQueuedCommand*> m_spares;

  std::mutex m_receiversMutex;
  std::unordered_map<I_KWCommandReceive*, int32_t> m_priorities;
  // Per id, the receivers in delivery order: ascending priority, then the order in
  // which they registered the id.
  std::unordered_map<uint32_t, std::vector<I_KWCommandReceive*>> m_receiverRegs;

  std::mutex m_connectsMutex;
  std::vector<I_KWConnect*> m_connects;
  // Per id, the connections in the order they registered it.
  std::unordered_map<uint32_t, std::vector<I_KWConnect*>> m_connectRegs;

  std::unique_ptr<C_KWCommandSwitchThread> m_thread;
};
