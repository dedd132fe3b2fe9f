#pragma once
#include <mutex>
#include <vector>

#include "agent/commands/I_KWCancel.h"

// Mixed into every object that runs long requests. The lists are written on the
// switch's dispatch thread (through the cancel manager) and read on the thread
// that runs the request, so each object guards its own.
class C_KWCancel : public I_KWCancel {
 public:
  C_KWCancel() = default;
  ~C_KWCancel() override = default;

  void Cancel(uint64_t requestId) override;
  void Resume(uint64_t requestId) override;
  void Pause(uint64_t requestId) override;
  // Also registers the id with the process's cancel manager, which then catches
  // the object up with a cancel or pause that came before.
  virtual void RegisterRequest(uint64_t requestId);
  virtual void UnregisterRequest(uint64_t requestId);
  virtual bool IsCancelled(uint64_t requestId);
  virtual bool IsPaused(uint64_t requestId);

 private:
  std::mutex m_mutex;
  std::vector<uint64_t> m_registered;
  std::vector<uint64_t> m_cancelled;  // never shrinks: a cancelled id stays cancelled
  std::vector<uint64_t> m_paused;
};
