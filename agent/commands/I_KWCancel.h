#pragma once
#include <cstdint>

// A cancellable object. Request id 0 stands for every request the object runs.
class I_KWCancel {
 public:
  virtual ~I_KWCancel() = default;
  virtual void Cancel(uint64_t requestId) = 0;
  virtual void Resume(uint64_t requestId) = 0;
  virtual void Pause(uint64_t requestId) = 0;
};
