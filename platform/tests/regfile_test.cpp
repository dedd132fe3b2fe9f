#include "platform/RegFile.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "platform/Registry.h"
#include "platform/tests/PlatTestUtil.h"

using namespace plat;

namespace {

const char* kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]\r\n"
    "@=\"default\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Q \\\"x\\\"\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Bin\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Sub]\r\n"
    "\"x\"=\"y\"\r\n";

std::string ExportOf(const std::string& key) {
  std::string text, error;
  RegFile::Export(key, text, &error);
  return text;
}

}  // namespace

TEST(RegFile, ImportsEveryFormAndExportsWhatItImported) {
  RegFile f;
  std::string error;
  ASSERT_EQ(RegFile::Parse(kSample, f, &error), kSuccess) << error;
  ASSERT_EQ(f.Apply(&error), kSuccess) << error;

  RegKey k;
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\Norvane", kKeyRead, k), kSuccess);
  std::vector<uint8_t> d;
  uint32_t type = 0;
  ASSERT_EQ(k.QueryValue("", &type, &d), kSuccess);
  EXPECT_EQ(std::string(d.begin(), d.end()), std::string("default\0", 8));
  ASSERT_EQ(k.QueryValue("path", &type, &d), kSuccess);
  EXPECT_EQ(std::string(d.begin(), d.end()), std::string("C:\\Program Files\\Q \"x\"\0", 23));
  ASSERT_EQ(k.QueryValue("Count", &type, &d), kSuccess);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(d, (std::vector<uint8_t>{0x2a, 0, 0, 0}));
  ASSERT_EQ(k.QueryValue("Bin", &type, &d), kSuccess);
  EXPECT_EQ(d, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(k.QueryValue("Exp", &type, &d), kSuccess);
  EXPECT_EQ(type, kRegExpandSz);
  EXPECT_EQ(std::string(d.begin(), d.end()), std::string("%A%\0", 4));
  ASSERT_EQ(k.QueryValue("Q", &type, &d), kSuccess);
  EXPECT_EQ(type, kRegQword);

  std::string exported = ExportOf("HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane");
  EXPECT_EQ(exported,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]\n"
            "@=\"default\"\n"
            "\"Path\"=\"C:\\\\Program Files\\\\Q \\\"x\\\"\"\n"
            "\"Count\"=dword:0000002a\n"
            "\"Bin\"=hex:01,02,03\n"
            "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Sub]\n"
            "\"x\"=\"y\"\n\n");

  // The export reads back to the same registry.
  ASSERT_EQ(RegKey::DeleteTree(RegRoot::LocalMachine, "SOFTWARE\\Norvane"), kSuccess);
  ASSERT_EQ(RegFile::Parse(exported, f, &error), kSuccess) << error;
  ASSERT_EQ(f.Apply(&error), kSuccess);
  EXPECT_EQ(ExportOf("HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane"), exported);
}

TEST(RegFile, NamesWithLineBreaksReadBackFromTheirExport) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Breaks", kKeyAllAccess, k), kSuccess);
  const std::string name("two\nlines\r\0end", 15);
  ASSERT_EQ(k.SetValue(name, kRegDword, "\x01\0\0\0", 4), kSuccess);

  const std::string exported = ExportOf("HKEY_CURRENT_USER\\Software\\Breaks");
  ASSERT_EQ(RegKey::DeleteTree(RegRoot::CurrentUser, "Software\\Breaks"), kSuccess);
  RegFile f;
  std::string error;
  ASSERT_EQ(RegFile::Parse(exported, f, &error), kSuccess) << error;
  ASSERT_EQ(f.Apply(&error), kSuccess) << error;
  ASSERT_EQ(RegKey::Open(RegRoot::CurrentUser, "Software\\Breaks", kKeyRead, k), kSuccess);
  std::string read;
  ASSERT_EQ(k.EnumValue(0, read), kSuccess);
  EXPECT_EQ(read, name);
}

TEST(RegFile, MalformedFilesAreRefusedWholeAndChangeNothing) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1: empty file"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\n", "line 1: expected"},
      {"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", "line 2: value outside of a key"},
      {"Windows Registry Editor Version "
       "5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=\"b\"\n[HKEY_NOWHERE\\x]\n",
       "line 4: unknown root key \"HKEY_NOWHERE\""},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=dword:123456789\n",
       "line 3: malformed dword"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=hex:1g\n",
       "line 3: malformed hex"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a=\"b\"\n", "line 3:"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok\n",
       "line 2: key line without"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a\\\\b]\n",
       "line 2: invalid key path"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=str:x\n",
       "line 3: unknown value form"},
  };
  RegKey seed;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "ok", kKeyAllAccess, seed), kSuccess);
  ASSERT_EQ(seed.SetValue("a", kRegSz, "old", 4), kSuccess);
  const std::string before = ExportOf("HKEY_CURRENT_USER");
  for (const Case& c : cases) {
    RegFile f;
    std::string error;
    EXPECT_EQ(RegFile::Parse(c.text, f, &error), kInvalidData) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    EXPECT_TRUE(f.Changes().empty());
  }
  EXPECT_EQ(ExportOf("HKEY_CURRENT_USER"), before);
}

TEST(RegFile, ToolImportsExportsAndRefusesBadFilesWithAClearError) {
  std::string dir = nvtest::MakeTempDir("tool");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/good.reg", kSample));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/bad.reg",
                                "Windows Registry Editor Version 5.00\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]\n\"v\"=\"1\"\n"
                                "[HKEY_BOGUS\\x]\n"));
  std::string tool = std::string(NV_BIN_DIR) + "/plat-reg";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    plat::Process p;
    plat::StartOptions o;
    if (plat::Process::Start(args, o, p) != kSuccess) return -1;
    int code = -1;
    p.Wait(20000, &code);
    return code;
  };
  EXPECT_EQ(run({"import", dir + "/good.reg"}), 0);
  EXPECT_EQ(run({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane", dir + "/out.reg"}), 0);
  EXPECT_EQ(nvtest::ReadFile(dir + "/out.reg"), ExportOf("HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane"));
  EXPECT_EQ(run({"import", dir + "/bad.reg"}), 1);
  RegKey k;
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\Bad", kKeyRead, k), kFileNotFound);
  EXPECT_EQ(run({"export", "HKEY_NOPE\\x", dir + "/x.reg"}), 1);
  EXPECT_EQ(run({"frobnicate"}), 2);
}
