#pragma once
// A container of data-info records: a listing handed from one part of the
// agent to another. Records handed out are new objects that the caller owns;
// records handed in stay the caller's.
#include <cstdint>

#include "agent/records/I_KWSerialize.h"

class I_KWDataInfo;

class I_KWDataContainer : public I_KWSerialize {
 public:
  virtual bool Add(const I_KWDataInfo* record) = 0;
  virtual I_KWDataInfo* GetAt(int32_t position) = 0;
  virtual int32_t GetCount() = 0;
  // Ends the container's listing and its files at once.
  virtual void Release() = 0;
};
