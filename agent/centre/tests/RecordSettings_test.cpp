// Records that read the centre's settings: the put date of a listed file moves
// back by the clock difference "delta_server_time", and the remote copy of a
// local file is sized for the crypt type of "crypto_type".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "test/support/TestSupport.h"

namespace {

C_KWAppCenter* Boot() {
  const QString install = QString::fromStdString(nvtest::PlatRoot()) + "/install/";
  QDir().mkpath(install);
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", install + "CoreConf.ini");
  BootstrapAppCenter(11, 7, install);
  return TheAppCenter();
}

TEST(RecordSettings, PutDateAndCryptedSize) {
  C_KWAppCenter* centre = Boot();
  ASSERT_NE(centre, nullptr);
  const QString line = "F|a.txt|9|R|2010-01-01 00:00:00|2010-01-01 10:00:00|did";
  C_KWDataRemoteFileInfo plain;
  ASSERT_TRUE(plain.Import(line, "/", 1, "-"));
  EXPECT_EQ(plain.GetDput(), QStringLiteral("2010-01-01 10:00:00"));

  centre->SetSetting("delta_server_time", "3600", 2);
  C_KWDataRemoteFileInfo moved;
  ASSERT_TRUE(moved.Import(line, "/", 1, "-"));
  EXPECT_EQ(moved.GetDput(), QStringLiteral("2010-01-01 09:00:00"));
  centre->SetSetting("delta_server_time", "-86400", 2);
  ASSERT_TRUE(moved.Import("F|a.txt|9|R|d|2010-03-28 01:30:00|did", "/", 1, "-"));
  EXPECT_EQ(moved.GetDput(), QStringLiteral("2010-03-29 01:30:00"));

  C_KWDataFileInfo local("/l/data.bin", "2001-01-01 00:00:00", 9);
  C_KWDataRemoteFileInfo copy;
  ASSERT_TRUE(copy.SetSource(&local, 2));
  EXPECT_EQ(copy.GetSize(), 9u);
  centre->SetSetting("crypto_type", "KW3DES2", 2);
  ASSERT_TRUE(copy.SetSource(&local, 2));
  EXPECT_EQ(copy.GetSize(), 28u);
  EXPECT_EQ(copy.GetName(), QStringLiteral("data.bin"));
}

}  // namespace
