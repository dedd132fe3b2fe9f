#include "platform/SystemInfo.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

TEST(SystemInfo, EnvironmentFixesTheMachineFacts) {
  ::setenv("PLAT_VOLUME_SERIAL", "0x1A2B3C4D", 1);
  ::setenv("PLAT_ADAPTER_ADDRESS", "00:1a:2b:3c:4d:5e", 1);
  EXPECT_EQ(plat::SystemInfo::VolumeSerial(), 0x1A2B3C4Du);
  auto address = plat::SystemInfo::AdapterAddress();
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ((*address)[0], 0x00);
  EXPECT_EQ((*address)[5], 0x5E);
  ::unsetenv("PLAT_VOLUME_SERIAL");
  ::unsetenv("PLAT_ADAPTER_ADDRESS");
  // The real root file system answers the same on every reading.
  EXPECT_EQ(plat::SystemInfo::VolumeSerial(), plat::SystemInfo::VolumeSerial());
}

TEST(SystemInfo, TickCountIsBootTimeShiftedToReachItsWrap) {
  // Read once per process, like every other reader of the tick count.
  ::setenv("PLAT_TICK_OFFSET", "4294967000", 1);
  auto bootMs = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  };
  uint64_t before = bootMs() + 4294967000ull;
  uint32_t tick = plat::SystemInfo::TickCount();
  uint64_t after = bootMs() + 4294967000ull;
  // The shifted count has wrapped past 2^32: the low 32 bits are kept.
  ASSERT_GE(before, 1ull << 32);
  EXPECT_GE(tick, static_cast<uint32_t>(before));
  EXPECT_LE(tick, static_cast<uint32_t>(after));
}
