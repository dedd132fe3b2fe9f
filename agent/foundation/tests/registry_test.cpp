/*
 * Tests two registry wrappers, C_KWRegistry, which keeps its own handles for a native and a 32-bit
 * view, and Registre, which works on a handle its caller holds. The fixture resets the
 * process-wide build width and collects the wrappers' error lines before each test. Sample data
 * comes in through a separate import program, and some results are checked through raw
 * plat::RegKey handles or a helper process, so that a wrapper is not only compared with itself.
 * The error switch must be set just before the call expected to fail, since C_KWRegistry clears it
 * after one line.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/tests/FoundationTestUtil.h"

namespace {

// Each entry separates the two views. "Both" differs between them, "EmptyNative" has text only in
// the 32-bit one, and "Only64", "Child" and "Only64Key" exist only in the native one. "Count" is
// stored as the bytes 2a 00 00 00; read as text up to the first zero that is 0x2a, an asterisk.
const char* kRegFile =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Example]\n"
    "\"Both\"=\"native\"\n"
    "\"EmptyNative\"=\"\"\n"
    "\"Only64\"=\"sixty-four\"\n"
    "\"Count\"=dword:0000002a\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Example\\Child]\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Example]\n"
    "\"Both\"=\"thirty-two\"\n"
    "\"EmptyNative\"=\"from 32\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Only64Key]\n"
    "\"v\"=\"x\"\n";

class RegistryWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    KWBuild::SetIs32Bit(false);
    // Only level 1 lines of category 2048 are kept, so the line counts in the tests are not
    // disturbed by other logging.
    KWSetLogSink([this](int level, uint32_t category, uint32_t, const QString& text) {
      if (level == 1 && category == 2048) lines << text;
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture and must be gone before the fixture is destroyed.
    // The build width is reset as well, because a test may have switched it for the whole process.
    KWSetLogSink(nullptr);
    KWBuild::SetIs32Bit(false);
  }
  // Imports the sample with the command-line tool, as the demo and users do.
  void Import() {
    // A failed ASSERT here ends only Import(); the test that called it goes on with whatever the
    // registry holds.
    std::string file = nvtest::MakeTempDir("reg") + "/sample.reg";
    ASSERT_TRUE(nvtest::WriteFile(file, kRegFile));
    ASSERT_EQ(nvtest::RunProgram(std::string(NV_BIN_DIR) + "/plat-reg", {"import", file}), 0);
  }
  QStringList lines;
};

}  // namespace

TEST_F(RegistryWrapper, ReadsAnImportedFileInBothViews) {
  Import();
  C_KWRegistry reg;
  EXPECT_TRUE(reg.Open(RootKey::LocalMachine, "SOFTWARE\\Example"));
  EXPECT_TRUE(reg.IsOpen());
  EXPECT_TRUE(reg.IsOpen32());
  bool found = false;
  EXPECT_EQ(reg.QueryString("Both", found), "native");
  EXPECT_TRUE(found);
  // Empty in the native view: the 32-bit view answers.
  EXPECT_EQ(reg.QueryString("EmptyNative", found), "from 32");
  EXPECT_TRUE(found);
  // Numbers read as their bytes up to the first zero.
  EXPECT_EQ(reg.QueryString("Count", found), "*");
  // Missing in both views.
  found = true;
  // found was set to true beforehand to show that the wrapper itself clears it for a missing
  // value.
  EXPECT_EQ(reg.QueryString("Nowhere", found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(reg.m_lastResult, plat::kFileNotFound);
  EXPECT_EQ(reg.EnumSubKeysOrValues(true, 0), QStringList{"Child"});
  // With false the sub keys come first and the values follow, in the order of the imported file.
  EXPECT_EQ(reg.EnumSubKeysOrValues(false, 0),
            (QStringList{"Child", "Both", "EmptyNative", "Only64", "Count"}));
  // The second argument picks the view: 1 lists the 32-bit key, which has no sub key and no
  // "Only64".
  EXPECT_EQ(reg.EnumSubKeysOrValues(false, 1), (QStringList{"Both", "EmptyNative"}));
  EXPECT_TRUE(reg.Close());
  EXPECT_FALSE(reg.IsOpen());
  EXPECT_TRUE(lines.isEmpty());  // the log switch was never armed

  // A key of the 64-bit view alone: false, but the native slot is open and reads.
  EXPECT_FALSE(reg.Open(RootKey::LocalMachine, "SOFTWARE\\Only64Key"));
  EXPECT_TRUE(reg.IsOpen());
  EXPECT_FALSE(reg.IsOpen32());
  // The last result belongs to the 32-bit view that failed. A false from Open therefore does not
  // mean that nothing is open; IsOpen() and IsOpen32() tell which view is.
  EXPECT_EQ(reg.m_lastResult, plat::kFileNotFound);
  EXPECT_EQ(reg.QueryString("v", found), "x");
  EXPECT_TRUE(found);
}

TEST_F(RegistryWrapper, ErrorLinesAreFrenchAndOnePerArming) {
  Import();
  C_KWRegistry reg;
  // The switch works once: the first failing Open writes its line and clears it, so the second
  // failure is silent.
  reg.m_logErrors = true;
  EXPECT_FALSE(reg.Open(RootKey::LocalMachine, "SOFTWARE\\Missing"));
  EXPECT_FALSE(reg.Open(RootKey::LocalMachine, "SOFTWARE\\Missing"));
  ASSERT_EQ(lines.size(), 1);
  // The root name follows the message directly, then a blank and the path; the view is appended
  // without a separator, giving "Missing64bits".
  EXPECT_EQ(lines[0],
            QString::fromUtf8(
                "   -Error-C_KWRegistry: La base et le chemin indiqués n'existe pas ou sont "
                "inaccessible!HKEY_LOCAL_MACHINE SOFTWARE\\Missing64bits"));
  EXPECT_FALSE(reg.m_logErrors);

  // A failing query names no root: message, blank, value name, view.
  lines.clear();
  // Opened before the switch is set, so that the one line is left for the query.
  ASSERT_TRUE(reg.Open(RootKey::LocalMachine, "SOFTWARE\\Example"));
  reg.m_logErrors = true;
  bool found = true;
  reg.QueryString("Nowhere", found);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0],
            QString::fromUtf8("   -Error-C_KWRegistry: Le nom indiqué n'existe pas ou est "
                              "inaccessible! Nowhere64bits"));

  // An unknown root is the null key: everything fails, the name part is empty.
  lines.clear();
  // Root names must match in case as well, so "hkey_local_machine" is as unknown as an empty name.
  for (const char* name : {"HKEY_PERFORMANCE_DATA", "hkey_local_machine", ""})
    EXPECT_EQ(RootKeyFromName(name), RootKey::None) << name;
  reg.m_logErrors = true;
  EXPECT_FALSE(reg.OpenByName("hkey_local_machine", "SOFTWARE\\Example"));
  EXPECT_FALSE(reg.IsOpen());
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0],
            QString::fromUtf8(
                "   -Error-C_KWRegistry: La base et le chemin indiqués n'existe pas ou sont "
                "inaccessible! SOFTWARE\\Example64bits"));
  EXPECT_EQ(RootKeyName(RootKey::PerformanceData), "");
  EXPECT_EQ(RootKeyName(RootKey::Users), "HKEY_USERS");
  EXPECT_EQ(RegistryTypeFromName("REG_SZ"), 1);
  // A type name without a mapping gives 0, and this is one of them.
  EXPECT_EQ(RegistryTypeFromName("REG_EXPAND_SZ"), 0);
  EXPECT_EQ(RegistryTypeFromName("REG_MULTI_SZ"), 7);
}

TEST_F(RegistryWrapper, WritesCreatesAndDeletes) {
  C_KWRegistry reg;
  ASSERT_TRUE(reg.CreateKey("HKEY_CURRENT_USER", "Software\\Microsoft\\Windows Mail", false));
  ASSERT_TRUE(reg.OpenByName("HKEY_CURRENT_USER", "Software\\Microsoft\\Windows Mail"));
  // The last argument of SetValue is the view to write to, 0 for native and 1 for 32-bit. Under
  // HKEY_CURRENT_USER both lead to the same key, so "Name", written through 1, is found by a
  // normal query.
  EXPECT_TRUE(reg.SetValue("Compact Check Count", "1", "REG_DWORD", 0));
  EXPECT_TRUE(reg.SetValue("Name", "clé", "REG_SZ", 1));
  plat::RegKey raw;
  ASSERT_EQ(plat::RegKey::Open(plat::RegRoot::CurrentUser, "Software\\Microsoft\\Windows Mail",
                               plat::kKeyRead, raw),
            plat::kSuccess);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(raw.QueryValue("Compact Check Count", &type, &data), plat::kSuccess);
  EXPECT_EQ(type, plat::kRegDword);
  // The text "1" is converted to a number and stored as four bytes, lowest first.
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0, 0}));
  bool found = false;
  EXPECT_EQ(reg.QueryString("Name", found), QString::fromUtf8("clé"));
  // Text that is no number is refused with kInvalidParameter.
  EXPECT_FALSE(reg.SetValue("Bad", "not a number", "REG_DWORD", 0));
  EXPECT_EQ(reg.m_lastResult, plat::kInvalidParameter);

  // The 32-bit-view creation lands under WOW6432Node in the machine hive.
  ASSERT_TRUE(reg.CreateKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\Made", true));
  EXPECT_TRUE(reg.SetValue("v", "1", "REG_SZ", 1));
  ASSERT_EQ(plat::RegKey::Open(plat::RegRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Made",
                               plat::kKeyRead, raw),
            plat::kSuccess);

  // The same path again in the native view: there are now two "Made" keys, with "v" being "1" in
  // the 32-bit one and "2" here.
  ASSERT_TRUE(reg.CreateKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\Made", false));
  EXPECT_TRUE(reg.SetValue("v", "2", "REG_SZ", 0));
  // Deleted from both views; a second time it is missing from both.
  EXPECT_TRUE(reg.DeleteValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Made", "v"));
  EXPECT_FALSE(reg.DeleteValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Made", "v"));
  EXPECT_EQ(reg.m_lastResult, plat::kFileNotFound);
  // The per-user tree is one tree in both views: the first deletion takes the
  // value, the second finds it gone, and the answer is false.
  EXPECT_FALSE(reg.DeleteValue("HKEY_CURRENT_USER", "Software\\Microsoft\\Windows Mail", "Name"));
  // The CreateKey calls above moved the wrapper on to "Made", so the mail key has to be opened
  // again before it can be queried.
  ASSERT_TRUE(reg.OpenByName("HKEY_CURRENT_USER", "Software\\Microsoft\\Windows Mail"));
  reg.QueryString("Name", found);
  EXPECT_FALSE(found);
  EXPECT_TRUE(reg.Close());
  // Deletion is not recursive, so the inner key has to go first.
  EXPECT_FALSE(reg.DeleteKey("HKEY_CURRENT_USER", "Software\\Microsoft"));  // has a sub key
  EXPECT_TRUE(reg.DeleteKey("HKEY_CURRENT_USER", "Software\\Microsoft\\Windows Mail"));
}

TEST_F(RegistryWrapper, ThirtyTwoBitBuildWorksOnItsOwnViewOnly) {
  Import();
  KWBuild::SetIs32Bit(true);
  C_KWRegistry reg;
  EXPECT_TRUE(reg.Open(RootKey::LocalMachine, "SOFTWARE\\Example"));
  EXPECT_TRUE(reg.IsOpen());
  // In a 32-bit build the process's own view takes the main slot and the second slot stays closed,
  // so IsOpen32() is false although 32-bit data is being read.
  EXPECT_FALSE(reg.IsOpen32());
  bool found = false;
  EXPECT_EQ(reg.QueryString("Both", found), "thirty-two");
  found = true;
  EXPECT_EQ(reg.QueryString("Only64", found), "");  // no fallback to another view
  EXPECT_FALSE(found);
  // Asking for view 1 still lists the own view, even with the second slot closed.
  EXPECT_EQ(reg.EnumSubKeysOrValues(false, 1), (QStringList{"Both", "EmptyNative"}));

  reg.m_logErrors = true;
  EXPECT_FALSE(reg.Open(RootKey::LocalMachine, "SOFTWARE\\Only64Key"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith("HKEY_LOCAL_MACHINE SOFTWARE\\Only64Key32bits"))
      << lines[0].toStdString();

  // The view flag of a creation is ignored: the key is in the process's own view.
  EXPECT_TRUE(reg.CreateKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\Made32", false));
  EXPECT_TRUE(reg.IsOpen());
  plat::RegKey raw;
  // The raw handle names the WOW6432Node path outright, which proves where the key was really
  // made.
  EXPECT_EQ(plat::RegKey::Open(plat::RegRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Made32",
                               plat::kKeyRead, raw),
            plat::kSuccess);
}

TEST_F(RegistryWrapper, AnotherProcessReadsThroughTheWrapper) {
  Import();
  C_KWRegistry reg;
  ASSERT_TRUE(reg.CreateKey("HKEY_CURRENT_USER", "Software\\Kestwyn", false));
  ASSERT_TRUE(reg.SetValue("update", "yes", "REG_SZ", 0));
  // The helper is a process of its own with its own build width: it works as a 32-bit build only
  // when the extra "32" argument is given.
  std::string helper = kwtest::HelperCopy("regreader");
  std::string out = nvtest::MakeTempDir("q") + "/out";
  ASSERT_EQ(nvtest::RunProgram(helper,
                               {"query", "HKEY_CURRENT_USER", "Software\\Kestwyn", "update", out}),
            0);
  // The helper exits with 0 for a missing value too, so only the prefix in its output file tells
  // whether the value was found.
  EXPECT_EQ(nvtest::ReadFile(out), "found:yes");
  ASSERT_EQ(nvtest::RunProgram(
                helper, {"query", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Example", "Both", out, "32"}),
            0);
  EXPECT_EQ(nvtest::ReadFile(out), "found:thirty-two");
}

TEST_F(RegistryWrapper, RegistreUsesHandlesOfItsCallerAndFixedTexts) {
  Import();
  Registre r;
  plat::RegKey key;
  ASSERT_TRUE(r.Open(RootKey::LocalMachine, "SOFTWARE\\Example", key));
  bool found = false;
  EXPECT_EQ(r.QueryString(key, "Both", found), "native");
  EXPECT_TRUE(found);
  // An empty value and a missing one leave found as it was.
  ASSERT_TRUE(r.CreateKey("HKEY_CURRENT_USER", "Software\\R", key));
  ASSERT_TRUE(r.SetValue(key, "Empty", "", "REG_SZ"));
  found = true;
  EXPECT_EQ(r.QueryString(key, "Empty", found), "");
  EXPECT_TRUE(found);
  found = false;
  EXPECT_EQ(r.QueryString(key, "Missing", found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(r.EnumSubKeysOrValues(key, false), QStringList{"Empty"});
  EXPECT_TRUE(r.Close(key));

  // Set only after the successful Close, so that both lines come from calls on a handle that is
  // already closed.
  r.m_logErrors = true;
  EXPECT_FALSE(r.Close(key));
  EXPECT_FALSE(r.SetValue(key, "x", "y", "REG_SZ"));
  ASSERT_EQ(lines.size(), 2);  // the switch stays on
  // The fixed texts contain the replacement character U+FFFD, bytes EF BF BD, where accented
  // letters would stand. The comparison is made on bytes to pin exactly that.
  EXPECT_EQ(
      lines[0].toUtf8(),
      QByteArray(
          "   -Error-Registre: La cl\xEF\xBF\xBD n'a pas pu \xEF\xBF\xBDtre ferm\xEF\xBF\xBD!"));
  EXPECT_EQ(
      lines[1].toUtf8(),
      QByteArray("   -Error-Registre: La nouvelle valeur n'a pas pu \xEF\xBF\xBDtre \xEF\xBF\xBD"
                 "crite!"));
  EXPECT_TRUE(r.DeleteValue("HKEY_CURRENT_USER", "Software\\R", "Empty"));
  EXPECT_FALSE(r.DeleteValue("HKEY_CURRENT_USER", "Software\\Nope", "Empty"));
  // The failed DeleteValue added no line although the switch is still on.
  EXPECT_EQ(lines.size(), 2);
}
