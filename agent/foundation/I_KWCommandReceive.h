#pragma once
#include "agent/foundation/I_KWCommand.h"

// An object inside the process that handles command ids. Its address, taken as
// a 64-bit value, is its identity in the sender id of the messages it waits for.
class I_KWCommandReceive {
 public:
  // The message is valid only during the call. True lets lower-ranked receivers
  // of the same id have it too; false ends the delivery to receivers.
  virtual bool Receive(const I_KWCommand* message) = 0;
  virtual ~I_KWCommandReceive() = default;
};

inline uint64_t KWIdentityOf(const I_KWCommandReceive* receiver) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(receiver));
}
