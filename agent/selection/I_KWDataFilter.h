#pragma once
// A data filter's opinion on one record: 0 take it, 1 leave it out, 2 look
// inside it (folders and drives), 3 no opinion. Selections ask their filters in
// order after their own lists; strategies keep groups of them.
#include "agent/records/I_KWSerialize.h"

class I_KWDataInfo;

namespace kwfilter {
inline constexpr int kTake = 0;
inline constexpr int kLeaveOut = 1;
inline constexpr int kLookInside = 2;
inline constexpr int kNoOpinion = 3;
// The attribute bit that drive records carry.
inline constexpr uint64_t kDriveBit = 0x4000;
}  // namespace kwfilter

class I_KWDataFilter : public I_KWSerialize {
 public:
  ~I_KWDataFilter() override = default;
  // The record may be null (no opinion then).
  virtual int ApplyFilter(const I_KWDataInfo* record) const = 0;
  // A new filter that the caller owns.
  virtual I_KWDataFilter* Clone() const = 0;
};
