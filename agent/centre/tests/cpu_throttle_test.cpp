// The throttle's figures come from the settings of the running application centre.
#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/CpuThrottle.h"
#include "test/support/TestSupport.h"

// The throttle reads "cpu_high" and "cpu_low" once per process: each case runs
// its body in a fresh process of its own.
#define IN_OWN_PROCESS(body)                                              \
  GTEST_FLAG_SET(death_test_style, "threadsafe");                         \
  EXPECT_EXIT(                                                            \
      {                                                                   \
        body;                                                             \
        std::exit(::testing::Test::HasFailure() ? 1 : 0);                 \
      },                                                                  \
      ::testing::ExitedWithCode(0), "")

void DefaultsWithoutSettings() {
  const struct {
    int a, b, every, sleep;
  } kCases[] = {{2, 50, 4, 250}, {1, 40, 2, 200}, {5, 30, 10, 150}, {50, 10, 100, 50}};
  for (const auto& c : kCases) {
    CpuThrottle t(c.a, c.b);
    EXPECT_EQ(t.Every(), c.every) << c.a;
    EXPECT_EQ(t.SleepMs(), c.sleep) << c.a;
  }
}

void ReadsTheCentreSettings() {
  QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                    R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""},
                        {"name":"SERVER_URL","value":"https://svc.example","description":""}])");
  BootstrapAppCenter(11, 7, dir);
  C_KWAppCenter* c = TheAppCenter();
  ASSERT_NE(c, nullptr);
  c->SetSetting("cpu_high", "200", 1);
  c->SetSetting("cpu_low", "25", 1);
  c->SetSetting("normal_speed", "1", 1);
  CpuThrottle normal(5, 30);
  EXPECT_EQ(normal.Every(), 2);
  EXPECT_EQ(normal.SleepMs(), 60);

  // "normal_speed" is read at every construction; high and low only once.
  c->SetSetting("normal_speed", "0", 1);
  c->SetSetting("cpu_high", "400", 1);
  CpuThrottle fast(5, 30);
  EXPECT_EQ(fast.Every(), 20);
  EXPECT_EQ(fast.SleepMs(), 60);
}

TEST(CpuThrottle, DefaultsWithoutSettings) { IN_OWN_PROCESS(DefaultsWithoutSettings()); }
TEST(CpuThrottle, ReadsTheCentreSettings) { IN_OWN_PROCESS(ReadsTheCentreSettings()); }
