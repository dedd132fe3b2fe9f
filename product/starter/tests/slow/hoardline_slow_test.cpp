// The starter's two full-length waits, run outside the default suite: a server
// that never comes (180 s) and increases that always fail (20 attempts 3 s apart).
#include <gtest/gtest.h>

#include <algorithm>

#include "product/starter/tests/StarterTestSupport.h"

namespace {

using namespace startertest;

TEST(StarterSlow, NoServerWithin180Seconds) {
  Environment();
  Installation in;
  ASSERT_TRUE(Register(in));
  RunResult run = Hoardline({"-nostarthoster"});
  EXPECT_EQ(run.code, 253);
  EXPECT_NE(run.err.find("gave up after waiting 180 s"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("-nostarthoster"), std::string::npos) << run.err;
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            std::vector<std::string>({"Hoster starting disabled", "Finished waiting, LOOM not available",
                                      "<log close"}));
}

TEST(StarterSlow, IncreasesThatAlwaysFail) {
  Environment();
  Installation in;
  // A framework without the product: nothing refers to the trigger, so it cannot be increased.
  in.withProduct = false;
  ASSERT_TRUE(Register(in));
  plat::Process host = nvtest::StartProgram(kBin + "/nvhoster32", {"-app", "-pointappfamily:300", "-hosterid:7"});
  ASSERT_TRUE(BindClient(300));
  ASSERT_EQ(LoomApi_Availability_IsLoomAvailable(-1, 60000), 1);
  RunResult run = Hoardline();
  EXPECT_EQ(run.code, 156);
  EXPECT_NE(run.err.find("@Hoardline\\Triggers:show"), std::string::npos) << run.err;
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LoomApi_CreateDataPeer success=1"), 20);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LoomApi_IncreaseValue success=0"), 20);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "TryTriggerShowHoardlineUI, failed attempt 20 of 20");
}

}  // namespace
