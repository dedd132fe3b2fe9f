#pragma once
#include <atomic>

#include "agent/commands/C_KWConnectToSwitch.h"

// The switch link of the mail agent's pipe on the launching side. It tells the
// connector, through a local CMD_MAILAGENT_CLOSING, when the link becomes ready or drops; it
// leaves reconnecting a dropped link to the next launch, and only retries a
// link that failed.
class C_KWConnectMailEvent : public C_KWConnectToSwitch {
 public:
  using C_KWConnectToSwitch::C_KWConnectToSwitch;

  void ConnectionEvent(int state) override;
  // From now on events go nowhere: the owner is taking the link down.
  void Detach() { m_detached = true; }

  // The pause before a failed link is connected again, in ms (tests shorten it).
  static void SetRetryDelay(int ms);

 private:
  std::atomic<bool> m_detached{false};
};
