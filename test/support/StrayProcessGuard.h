#pragma once
// For test programs that start hosts and launchers: after every case, whatever
// still runs under the case's PLAT_ROOT is killed, so a failed assertion that
// ends a case midway leaves no host behind. Including this header is enough.
#include <gtest/gtest.h>

#include "test/support/ProcessSupport.h"

namespace nvtest {

class StrayProcessGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override { KillProcessesUnderPlatRoot(); }
};

inline const bool kStrayProcessGuardInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new StrayProcessGuard);
  return true;
}();

}  // namespace nvtest
