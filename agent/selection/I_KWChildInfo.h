#pragma once
// The number of files and their total size below a folder.
#include <cstdint>

#include "agent/records/I_KWSerialize.h"

class I_KWChildInfo : public I_KWSerialize {
 public:
  virtual uint64_t GetSize() const = 0;
  virtual uint32_t GetCount() const = 0;
};
