#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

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
