/*
 * Defines the interface through which commands are sent and through which receivers and
 * connections are attached to command ids.
 */
#pragma once
#include <vector>

#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/commands/I_KWConnect.h"

class I_KWCommandSwitch {
 public:
  virtual bool Send(const I_KWCommand* message) = 0;
  virtual bool AddReceiver(I_KWCommandReceive* receiver, int32_t priority) = 0;
  virtual bool RemoveReceiver(I_KWCommandReceive* receiver) = 0;
  virtual bool AddConnect(I_KWConnect* connect) = 0;
  virtual bool RemoveConnect(I_KWConnect* connect) = 0;
  virtual bool RegisterCommandIDs(const std::vector<uint32_t>& ids, I_KWConnect* connect) = 0;
  virtual bool RegisterCommandID(uint32_t id, I_KWConnect* connect) = 0;
  /* An object that is both a connection and a receiver must be cast to one of them, or the call is
     ambiguous. */
  virtual bool RegisterCommandID(uint32_t id, I_KWCommandReceive* receiver) = 0;
  virtual void ConnectionEvent(I_KWConnect* connect, int state) = 0;
  virtual ~I_KWCommandSwitch() = default;
};
