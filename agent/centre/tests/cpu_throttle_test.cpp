// The throttle's figures come from the settings of the running application centre.
#include <gtest/gtest.h>

#include <QString>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/CpuThrottle.h"
#include "test/support/TestSupport.h"

TEST(CpuThrottle, DefaultsWithoutSettings) {
  const struct {
    int a, b, every, sleep;
  } kCases[] = {{2, 50, 4, 250}, {1, 40, 2, 200}, {5, 30, 10, 150}, {50, 10, 100, 50}};
  for (const auto& c : kCases) {
    CpuThrottle t(c.a, c.b);
    EXPECT_EQ(t.Every(), c.every) << c.a;
    EXPECT_EQ(t.SleepMs(), c.sleep) << c.a;
  }
}

TEST(CpuThrottle, ReadsTheCentreSettings) {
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
