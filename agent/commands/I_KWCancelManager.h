/*
 * Defines the interface that ties request ids to cancellable objects and passes cancel, pause and
 * resume on to them. Several objects can share one id, so Unregister takes both.
 */
#pragma once
#include "agent/commands/I_KWCancel.h"
#include "agent/foundation/I_KWCommandReceive.h"

class I_KWCancelManager : public I_KWCommandReceive {
 public:
  ~I_KWCancelManager() override = default;
  virtual void Register(uint64_t requestId, I_KWCancel* cancellable) = 0;
  virtual void Unregister(uint64_t requestId, I_KWCancel* cancellable) = 0;
  virtual void Cancel(uint64_t requestId) = 0;
  virtual void Resume(uint64_t requestId) = 0;
  virtual void Pause(uint64_t requestId) = 0;
  virtual void CancelAll() = 0;
  virtual void ResumeAll() = 0;
  virtual void PauseAll() = 0;
};
