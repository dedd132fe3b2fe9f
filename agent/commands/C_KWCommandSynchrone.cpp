#include "agent/commands/C_KWCommandSynchrone.h"

#include <chrono>
#include <thread>

#include "agent/commands/I_KWCommandSwitch.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWLog.h"

namespace {
constexpr uint64_t kPollMs = 10;
}

C_KWCommandSynchrone::~C_KWCommandSynchrone() {
  // Every send has taken the answer out before returning; this only covers an
  // object destroyed with an answer nobody claimed.
  delete m_answer.exchange(nullptr);
}

bool C_KWCommandSynchrone::Send(I_KWCommand* message, uint32_t answerId,
                                std::unique_ptr<C_KWCommand>& answer, uint64_t timeoutMs) {
  if (!message) return false;
  I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch();
  if (!commandSwitch) return false;

  const uint64_t identity = Identity();
  message->SetSenderID(identity);
  message->SetRequestID(identity);
  delete m_answer.exchange(nullptr);

  // Priority 0 puts this object ahead of every other receiver of the answer id.
  commandSwitch->AddReceiver(this, 0);
  commandSwitch->RegisterCommandID(answerId, static_cast<I_KWCommandReceive*>(this));
  commandSwitch->RegisterCommandID(CMD_NO_RECEIVER, static_cast<I_KWCommandReceive*>(this));
  RegisterRequest(identity);
  commandSwitch->Send(message);

  // Time is counted in poll steps, not measured: the wait is at least the time-out.
  for (uint64_t elapsed = 0; !m_answer.load() && elapsed < timeoutMs;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    elapsed += kPollMs;
    if (IsCancelled(identity)) {
      commandSwitch->RemoveReceiver(this);
      UnregisterRequest(identity);
      delete m_answer.exchange(nullptr);
      answer = std::make_unique<C_KWCommand>(CMD_CANCEL);
      return false;
    }
  }

  // Once removed, no Receive runs any more, so the answer can be read safely.
  commandSwitch->RemoveReceiver(this);
  UnregisterRequest(identity);
  std::unique_ptr<C_KWCommand> received(m_answer.exchange(nullptr));
  if (received && received->GetCommandID() != CMD_NO_RECEIVER) {
    answer = std::move(received);
    return true;
  }
  if (received) {
    KWLogError(QStringLiteral("C_KWCommandMailSynchrone::Send() CmdSwitch send error for cmdID ") +
               QString::number(message->GetCommandID()));
  } else {
    KWLogError(QStringLiteral("C_KWCommandSynchrone::Send() timeout for cmdID ") +
               QString::number(message->GetCommandID()));
  }
  return false;
}

bool C_KWCommandSynchrone::Receive(const I_KWCommand* message) {
  if (!message) return false;
  if (message->GetSenderID() != Identity()) return true;  // not ours: lower ranks get it
  // A later message addressed to us replaces an earlier one until the send ends.
  delete m_answer.exchange(new C_KWCommand(message->GetBuffer(), message->GetLength()));
  return m_passOn;
}
