#include "platform/Service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/tests/PlatTestUtil.h"

using namespace plat;

TEST(Service, StandInStartsTracksAndStopsAUnit) {
  ServiceState state{};
  EXPECT_EQ(Service::Open("nvtest"), kServiceDoesNotExist);
  EXPECT_EQ(Service::QueryState("nvtest", state), kServiceDoesNotExist);
  EXPECT_EQ(Service::Start("nvtest"), kServiceDoesNotExist);
  EXPECT_EQ(Service::Open("../etc/passwd"), kInvalidName);
  EXPECT_EQ(Service::Open("-h"), kInvalidName);

  std::filesystem::create_directories(Service::UnitFolder());
  std::string ready = nvtest::MakeTempDir("svc") + "/ready";
  ASSERT_TRUE(nvtest::WriteFile(Service::UnitFolder() + "/nvtest.service",
                                "[Unit]\nDescription=test\n\n[Service]\nExecStart=\"" +
                                    plattest::HelperPath() + "\" ignore-term 20000 " + ready +
                                    "\n"));
  ASSERT_EQ(Service::Open("nvtest"), kSuccess);
  ASSERT_EQ(Service::QueryState("nvtest", state), kSuccess);
  EXPECT_EQ(state, ServiceState::Stopped);
  ASSERT_EQ(Service::Start("nvtest"), kSuccess);
  ASSERT_TRUE(nvtest::WaitForFile(ready));  // its arguments reached it
  ASSERT_EQ(Service::QueryState("nvtest", state), kSuccess);
  EXPECT_EQ(state, ServiceState::Running);
  EXPECT_EQ(Service::Start("nvtest"), kServiceAlreadyRunning);

  // It ignores the request, so it is killed after the time-out.
  EXPECT_EQ(Service::Stop("nvtest", 100), kSuccess);
  ASSERT_EQ(Service::QueryState("nvtest", state), kSuccess);
  EXPECT_EQ(state, ServiceState::Stopped);
  EXPECT_EQ(Service::Stop("nvtest", 100), kServiceNotActive);
}

// Whether a stand-in service runs is read from the runtime folder: when that
// folder is another user's and so cannot be used, the query fails, never
// answering "stopped" for a service that may run.
TEST(Service, AStateThatCannotBeLookedAtFailsTheQueryNotStopped) {
  PLATTEST_NEEDS_ROOT();
  std::filesystem::create_directories(Service::UnitFolder());
  ASSERT_TRUE(nvtest::WriteFile(Service::UnitFolder() + "/nvlooked.service",
                                "[Unit]\nDescription=test\n\n[Service]\nExecStart=/bin/true\n"));
  ServiceState state{};
  ASSERT_EQ(Service::QueryState("nvlooked", state), kSuccess);
  EXPECT_EQ(state, ServiceState::Stopped);
  // The runtime folder as another user made it first.
  const std::string run = nvtest::PlatRoot() + "/run";
  ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
  state = ServiceState::Running;
  ServiceStatus status;
  EXPECT_EQ(Service::QueryState("nvlooked", state), kAccessDenied);
  EXPECT_EQ(Service::QueryStatus("nvlooked", status), kAccessDenied);
  ASSERT_EQ(::chown(run.c_str(), 0, 0), 0);
  EXPECT_EQ(Service::QueryState("nvlooked", state), kSuccess);
}
