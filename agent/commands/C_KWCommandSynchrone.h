#pragma once
#include <atomic>
#include <memory>

#include "agent/commands/C_KWCancel.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/foundation/I_KWCommandReceive.h"

// Sends one command through the process's switch and blocks the caller until the
// answer, the switch's no-receiver answer, the time-out or a cancellation. The
// object's identity is both the sender id and the request id of what it sends.
// One send at a time; never from a receiver on the dispatch thread.
class C_KWCommandSynchrone : public I_KWCommandReceive, public C_KWCancel {
 public:
  C_KWCommandSynchrone() = default;
  ~C_KWCommandSynchrone() override;

  C_KWCommandSynchrone(const C_KWCommandSynchrone&) = delete;
  C_KWCommandSynchrone& operator=(const C_KWCommandSynchrone&) = delete;

  // True only when an answer other than 10250 arrived; `answer` then holds it. On a
  // cancellation the result is false and `answer` holds a new 10247 without field;
  // otherwise `answer` is left as it was. The message's sender and request ids are
  // overwritten.
  bool Send(I_KWCommand* message, uint32_t answerId, std::unique_ptr<C_KWCommand>& answer,
            uint64_t timeoutMs);

  bool Receive(const I_KWCommand* message) override;

  void Cancel(uint64_t requestId) override { C_KWCancel::Cancel(requestId); }
  void Resume(uint64_t requestId) override { C_KWCancel::Resume(requestId); }
  void Pause(uint64_t requestId) override { C_KWCancel::Pause(requestId); }

  uint64_t Identity() const { return KWIdentityOf(static_cast<const I_KWCommandReceive*>(this)); }

 protected:
  // What Receive answers for a message addressed to this object: false keeps the
  // answer from the receivers ranked after it.
  bool m_passOn = false;

 private:
  // Written by the dispatch thread, polled by the sender.
  std::atomic<C_KWCommand*> m_answer{nullptr};
};

// The same, except that the receivers ranked after it get the answer as well.
class C_KWCommandMailSynchrone : public C_KWCommandSynchrone {
 public:
  bool Send(I_KWCommand* message, uint32_t answerId, std::unique_ptr<C_KWCommand>& answer,
            uint64_t timeoutMs) {
    m_passOn = true;
    return C_KWCommandSynchrone::Send(message, answerId, answer, timeoutMs);
  }
};
