#pragma once
#include <atomic>
#include <cstdint>

#include "agent/commands/I_KWConnectReceive.h"

class I_KWConnect;

// Joins one connection to the process's command switch: received blocks become
// command messages for the switch, id lists register what the peer wants, and
// the connection is connected again after it drops or fails.
class C_KWConnectToSwitch : public I_KWConnectReceive {
 public:
  explicit C_KWConnectToSwitch(I_KWConnect* connect) : m_connect(connect) {}

  void Receive(const uint8_t* bytes, uint32_t length) override;
  void ConnectionEvent(int state) override;

  // Pauses before connecting again, in ms (tests shorten them).
  static void SetRetryDelays(int afterDrop, int afterFailure);

 protected:
  // Connects again until an attempt does not fail; a failure inside Connect only
  // asks this loop for one more attempt, so attempts never nest.
  void ConnectAgain(int pauseAfterFailure);
  bool InRetryLoop() const;

  I_KWConnect* m_connect;

 private:
  bool m_failedAgain = false;  // touched only by the thread running the loop
};
