// The machine block a booted agent logs, its Office and mail-program lines
// from a seeded registry, the version classification, and the machine identity.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/C_KWReportFile.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/MachineIdentity.h"
#include "agent/foundation/SystemReport.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace {

// Gives the cases an agent booted from an installation folder under the platform root and a
// registry filled through the plat-reg program. Seed has to come before Boot when the logged block
// is to show the seeded values, since the block is written while the agent boots.
class SystemBlock : public ::testing::Test {
 protected:
  void Boot() {
    const QString install = QString::fromStdString(nvtest::PlatRoot()) + "/install/";
    QDir().mkpath(install);
    QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", install + "CoreConf.ini");
    nvtest::WriteFile((install + "options.txt").toStdString(), "LogLevel=5\n");
    BootstrapAppCenter(11, 6, install);
    ASSERT_NE(TheAppCenter(), nullptr);
  }
  void Seed(const std::string& body) {
    const std::string file = nvtest::PlatRoot() + "/seed.reg";
    // The header and the blank line after it are added here, so a body starts straight with its
    // bracketed keys.
    ASSERT_TRUE(nvtest::WriteFile(file, "Windows Registry Editor Version 5.00\n\n" + body));
    ASSERT_EQ(nvtest::RunProgram(std::string(NV_BIN_DIR) + "/plat-reg", {"import", file}), 0);
  }
};

TEST_F(SystemBlock, BootLogsTheBlockWithOfficeAndMailPrograms) {
  // Each program is seeded differently: Outlook with a known number, Excel with one that has no
  // name, Word without a number, and Access not at all. Word then gives no line, while Access
  // gives a "not found" line.
  Seed("[HKEY_CLASSES_ROOT\\Outlook.Application\\CurVer]\n@=\"Outlook.Application.14\"\n"
       "[HKEY_CLASSES_ROOT\\Excel.Application\\CurVer]\n@=\"Excel.Application.15\"\n"
       "[HKEY_CLASSES_ROOT\\Word.Application\\CurVer]\n@=\"Word.Application\"\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Clients\\Mail\\Mozilla Thunderbird]\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Clients\\Mail\\Other Mailer]\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Mozilla\\Mozilla Thunderbird]\n\"CurrentVersion\"=\"115.3\"\n");
  EXPECT_EQ(OfficeLines(), (QStringList{"MS Outlook 2010 14",
                                        "MS Excel unknown recent version ( more recent than office 2007 ) 15",
                                        "MS Access not found"}));
  // The names come from the keys under Clients\Mail, the version from a separate key of the
  // program itself; Other Mailer has none, so its name stands alone.
  EXPECT_EQ(InstalledMailers(), (QStringList{"Mozilla Thunderbird 115.3", "Other Mailer"}));

  Boot();
  QFile file(TheAppCenter()->GetLogDir() + "KWMailAgent.log");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The log is scrambled on disk and 'Q' comes back as 'q', so an expected part must not hold a
  // capital Q.
  const QString log = QString::fromUtf8(UnscrambleLogBytes(file.readAll()));
  const QString rule(63, '-');
  const QString expected[] = {rule,
                              "#>SYSTEM INFORMATIONS                      \r\n",
                              "#>***CPU***\r\n",
                              "#>Free RAM : ",
                              "#>***Hardware***\r\n",
                              "#>***Windows version***\r\n",
                              "#>10.0.0 ( unknow Windows version ",
                              "#>***Office version***\r\n",
                              "#>MS Outlook 2010 14\r\n",
                              "#>***Installed Mailers***\r\n",
                              "#>Mozilla Thunderbird 115.3\r\n"};
  // Each search starts where the last match ended, so the parts must appear in this order, with
  // any other text between them.
  qsizetype at = 0;
  for (const QString& part : expected) {
    SCOPED_TRACE(part.toStdString());
    const qsizetype found = log.indexOf(part, at);
    ASSERT_GE(found, 0) << log.toStdString();
    at = found + part.size();
  }
}

// The same 6.1 gives kind 18 for product type 1, 9 for type 3, and 10 for type 3 with suite bit 2;
// 6.2 is not in the table and gives 0.
TEST(SystemInfo, VersionsAreClassifiedByTheTable) {
  struct Row {
    uint32_t major, minor, productType, suite;
    int32_t kind;
  } rows[] = {{6, 1, 1, 0, 18},  {6, 1, 3, 0, 9},  {6, 1, 3, 2, 10}, {6, 2, 1, 0, 0},
              {6, 0, 1, 0, 24},  {5, 2, 2, 0, 19}, {5, 1, 1, 0x200, 17}, {5, 2, 3, 0x400, 22},
              {10, 0, 1, 0, 12}};
  for (const Row& row : rows) {
    SystemInfo::VersionRecord r;
    r.platformId = 2;
    r.major = row.major;
    r.minor = row.minor;
    r.productType = static_cast<uint8_t>(row.productType);
    r.suiteMask = static_cast<uint16_t>(row.suite);
    r.servicePackName = "SP";
    QString sp;
    EXPECT_EQ(SystemInfo::KindOf(r, true, &sp), row.kind) << row.major << "." << row.minor;
    // KindOf leaves the service pack text empty for Vista, kind 24, although the record names one.
    if (row.kind == 24) {
      EXPECT_TRUE(sp.isEmpty());
    }
  }
  EXPECT_EQ(SystemInfo::KindName(24), "Windows Vista");
  EXPECT_EQ(SystemInfo::KindName(25), "Unknow");
  // This system: 10.0 on the NT platform, the distribution's name as service
  // pack, and no Windows kind of the table, which would read 10.0 as 2000.
  SystemInfo here;
  EXPECT_EQ(here.GetKind(), 0);
  EXPECT_TRUE(here.GetServicePackText().endsWith(" (Build 0)\n"));
  // The service pack text already ends in a newline, so the whole name ends in two.
  EXPECT_EQ(WindowsVersionName(), "OS : Win_Unknown " + here.GetServicePackText() + "\n");
  QFile release("/etc/os-release");
  if (release.open(QIODevice::ReadOnly) && release.readAll().contains("PRETTY_NAME=")) {
    // Longer than the bare suffix means that a name stands before it; checked only where the
    // system has one to give.
    EXPECT_GT(here.GetServicePackText().size(), QString(" (Build 0)\n").size());
  }
  EXPECT_FALSE(IsWindows7());
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_TRUE(MemoryText().contains(QRegularExpression("^Total Memory : \\d+\\.\\d{3}Mo\nFree Memory : ")));
  // An unlisted number is called recent or old by its size: 13 is recent, though 14 has a name,
  // and 6 is old.
  EXPECT_EQ(OfficeVersionName(13), "unknown recent version ( more recent than office 2007 )");
  EXPECT_EQ(OfficeVersionName(6), "unknown old version ( older than office 95 )");
}

TEST_F(SystemBlock, ProcessMemoryAndTheThirtyTwoBitView) {
  EXPECT_TRUE(ProcessMemoryText().contains(QRegularExpression(
      "^Total Memory: \\d+\\.\\d{3}Mo  Free Memory: \\d+\\.\\d{3}Mo  Working: [0-9.]+Mo  Swap: [0-9.]+Mo"
      "  Max working: [0-9.]+Mo  Max swap: [0-9.]+Mo$")))
      << ProcessMemoryText().toStdString();
  // The 64-bit build is no 32-bit program; the 32-bit build is one, on this
  // 64-bit system, and says so in its version line.
  EXPECT_FALSE(IsWow64());
  EXPECT_TRUE(WindowsVersionText().endsWith(" 64bit )"));
  KWBuild::SetIs32Bit(true);
  EXPECT_TRUE(IsWow64());
  EXPECT_TRUE(WindowsVersionText().endsWith(" 64bit )"));
  KWBuild::SetIs32Bit(false);
  EXPECT_FALSE(IsWow64ByRegistry());
  // A key without values is enough; the build switch is off again, so only the registry can turn
  // the answer.
  Seed("[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Norvane]\n");
  EXPECT_TRUE(IsWow64ByRegistry());
}

TEST_F(SystemBlock, MachineIdentityFollowsTheOverridesAndIsKept) {
  Boot();
  qputenv("PLAT_VOLUME_SERIAL", "0x1A2B3C4D");
  qputenv("PLAT_ADAPTER_ADDRESS", "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(MacAddressText(), "001a2b3c4d5e");
  // KW, the serial 0x1A2B3C4D as two upper-case halves, then the adapter address in lower case
  // without colons; the call also stores the result in the centre's settings, which is why the
  // case boots first.
  EXPECT_EQ(GetMachineUniqueId(), "KW1A2B-3C4D001a2b3c4d5e");
  EXPECT_EQ(TheAppCenter()->GetSetting("MachineUniqueID"), "KW1A2B-3C4D001a2b3c4d5e");
  // New hardware does not change a stored identity.
  qputenv("PLAT_VOLUME_SERIAL", "7");
  EXPECT_EQ(GetMachineUniqueId(), "KW1A2B-3C4D001a2b3c4d5e");
  // A stored identity is returned as it stands, with no check of its form.
  TheAppCenter()->SetSetting("MachineUniqueID", "any form", 3);
  EXPECT_EQ(GetMachineUniqueId(), "any form");
  qunsetenv("PLAT_VOLUME_SERIAL");
  qunsetenv("PLAT_ADAPTER_ADDRESS");
  const QString ip = GetWindowsIPAddress();
  EXPECT_TRUE(ip == "unknown IP" || QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(ip).hasMatch()) << ip.toStdString();
}

}  // namespace
