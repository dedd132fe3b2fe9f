// The CPU limiter of a centre booted with flag 0x10: idle priority, a timer on
// this thread's event loop, and a target clamped from the settings at each tick.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/CpuLimiter.h"
#include "test/support/TestSupport.h"

namespace {

TEST(CpuLimiter, IdleTimeIsSharedOverTheProcessors) {
  // One busy core of four for one second: three cores' idle time.
  EXPECT_EQ(IdlePercentOf(1000, 5000, 1000 + 3 * 10000000ull, 5000 + 10000000ull, 4), 75);
  EXPECT_EQ(IdlePercentOf(1000, 5000, 1000 + 10000000ull, 5000 + 10000000ull, 1), 100);
  // No previous sample, or a clock that did not move: 100.
  EXPECT_EQ(IdlePercentOf(0, 0, 500, 900, 2), 100);
  EXPECT_EQ(IdlePercentOf(10, 50, 20, 50, 2), 100);
  struct Row {
    int64_t setting;
    int32_t target;
  } rows[] = {{0, 5}, {3, 5}, {250, 100}, {-1, 100}, {42, 42}};
  for (const Row& row : rows) EXPECT_EQ(ClampCpuTarget(row.setting), row.target) << row.setting;
}

TEST(CpuLimiter, Flag0x10StartsTheTimerAndTicksClampTheTarget) {
  int argc = 1;
  char name[] = "cpu_limiter_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const QString install = QString::fromStdString(nvtest::PlatRoot()) + "/install/";
  QDir().mkpath(install);
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", install + "CoreConf.ini");
  BootstrapAppCenter(11, 0x16, install);
  C_KWAppCenter* centre = TheAppCenter();
  ASSERT_NE(centre, nullptr);
  // The second creation resets the target to 20; the period is 500 ms.
  EXPECT_EQ(centre->GetCpuTarget(), 20);
  EXPECT_EQ(centre->GetCpuTimerPeriod(), 500);
  EXPECT_TRUE(CpuLimiterRunning());
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), 19);
  const struct {
    const char* setting;
    int32_t target;
  } rows[] = {{"250", 100}, {"42", 42}, {"3", 5}};
  for (const auto& row : rows) {
    centre->SetSetting("cpu_target_percent", row.setting, 3);
    ASSERT_TRUE(nvtest::WaitFor([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      return centre->GetCpuTarget() == row.target;
    })) << row.setting;
  }
  EXPECT_GE(centre->GetCpuUsage(), 0);
  EXPECT_LE(centre->GetCpuUsage(), 100);
  centre->SetCpuTarget(77);
  EXPECT_EQ(centre->GetCpuTarget(), 77);
  ShutdownAppCenter();
  EXPECT_FALSE(CpuLimiterRunning());
}

}  // namespace
