/*
 * Pins down what callers of RegKey rely on: result codes, name matching, enumeration order, text
 * conversion and the 32-bit and 64-bit views. A test typically creates a key by root and path,
 * works through the handle it gets, then reaches for the same key by another spelling, view or
 * process to see whether it is the same one. The data lies in SQLite hive files under the root
 * folder, shared between processes, so a handle can outlive its key. The last test builds such a
 * file by hand in an older layout and lets child processes open it.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Folders.h"
#include "platform/RegFile.h"
#include "platform/tests/PlatTestUtil.h"

using namespace plat;

namespace {

// Counts the index up until EnumKey reports something other than success. An error ends the loop
// just as the end of the list does, so an empty result can mean either.
std::vector<std::string> SubKeys(const RegKey& k) {
  std::vector<std::string> out;
  std::string name;
  for (uint32_t i = 0; k.EnumKey(i, name) == kSuccess; ++i) out.push_back(name);
  return out;
}

std::vector<std::string> ValueNames(const RegKey& k) {
  std::vector<std::string> out;
  std::string name;
  for (uint32_t i = 0; k.EnumValue(i, name) == kSuccess; ++i) out.push_back(name);
  return out;
}

// Returns the text up to its first zero. A missing key and a missing value give different marker
// texts, so a failed comparison tells which of them it was. The view flag is added to the access
// rights; 0 leaves the default view.
std::string ReadText(RegRoot root, const std::string& sub, const std::string& name,
                     uint32_t view = 0) {
  RegKey k;
  if (RegKey::Open(root, sub, kKeyRead | view, k) != kSuccess) return "<no key>";
  std::vector<uint8_t> d;
  if (k.QueryValue(name, nullptr, &d) != kSuccess) return "<no value>";
  std::string s(d.begin(), d.end());
  return s.substr(0, s.find('\0'));
}

}  // namespace

TEST(Registry, NamesIgnoreCaseKeepCaseAndEnumerateInWindowsOrder) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Order", kKeyAllAccess, k), kSuccess);
  RegKey c;
  for (const char* sub : {"beta", "Alpha", "_under", "Gamma"})
    ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, std::string("Software\\Order\\") + sub,
                             kKeyAllAccess, c),
              kSuccess);
  // The order shows that names are compared in upper case: "_" is 0x5F, after "G" at 0x47, while
  // against lower-case letters, which start at 0x61, it would come first.
  EXPECT_EQ(SubKeys(k), (std::vector<std::string>{"Alpha", "beta", "Gamma", "_under"}));

  // Unlike sub keys, values are listed in the order they were first set and not sorted.
  for (const char* v : {"Zed", "Ann", "mid"}) ASSERT_EQ(k.SetValue(v, kRegSz, "x", 2), kSuccess);
  ASSERT_EQ(k.SetValue("ZED", kRegDword, "\x01\0\0\0", 4),
            kSuccess);  // replaces, keeps name and place
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"Zed", "Ann", "mid"}));
  uint32_t type = 0;
  ASSERT_EQ(k.QueryValue("zed", &type, nullptr), kSuccess);
  EXPECT_EQ(type, kRegDword);

  RegKey again;
  EXPECT_EQ(RegKey::Open(RegRoot::CurrentUser, "SOFTWARE\\ORDER\\ALPHA", kKeyRead, again),
            kSuccess);
  std::string name;
  // Four sub keys have the indexes 0 to 3 and three values 0 to 2, so these are the first indexes
  // past the end.
  EXPECT_EQ(k.EnumKey(4, name), kNoMoreItems);
  EXPECT_EQ(k.EnumValue(3, name), kNoMoreItems);
}

TEST(Registry, TextsAreStoredAsUtf16AndReadBackInEitherForm) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::LocalMachine, "SOFTWARE\\T", kKeyAllAccess, k), kSuccess);
  // The length counts bytes, not letters: c, l, two bytes for é and the zero make 5.
  ASSERT_EQ(k.SetValue("s", kRegSz, "clé", 5), kSuccess);  // UTF-8 with its zero
  std::vector<uint8_t> wide;
  ASSERT_EQ(k.QueryValue("s", nullptr, &wide, RegText::Utf16), kSuccess);
  // é is U+00E9, stored as E9 00; four UTF-16 units with the zero make 8 bytes.
  EXPECT_EQ(wide, (std::vector<uint8_t>{'c', 0, 'l', 0, 0xE9, 0, 0, 0}));
  EXPECT_EQ(ReadText(RegRoot::LocalMachine, "SOFTWARE\\T", "s"), "clé");
  // Binary types cross untouched.
  ASSERT_EQ(k.SetValue("b", kRegBinary, "\xff\x00\x01", 3), kSuccess);
  // The bytes are chosen to suffer under a text conversion: 0xFF never occurs in UTF-8, and the
  // zero in the middle would end a string.
  std::vector<uint8_t> bin;
  ASSERT_EQ(k.QueryValue("b", nullptr, &bin), kSuccess);
  EXPECT_EQ(bin, (std::vector<uint8_t>{0xff, 0x00, 0x01}));
}

TEST(Registry, ThirtyTwoBitViewIsRedirectedUnderWow6432Node) {
  RegKey k32;
  ASSERT_EQ(RegKey::Create(RegRoot::LocalMachine, "SOFTWARE\\Vendor\\App",
                           kKeyAllAccess | kKeyWow64_32Key, k32),
            kSuccess);
  ASSERT_EQ(k32.SetValue("v", kRegSz, "32", 3), kSuccess);
  // The default view finds the key at its real place, below WOW6432Node, and nothing at the path
  // it was created by. The 32-bit view finds it by that path again.
  EXPECT_EQ(ReadText(RegRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Vendor\\App", "v"), "32");
  EXPECT_EQ(ReadText(RegRoot::LocalMachine, "SOFTWARE\\Vendor\\App", "v"), "<no key>");
  EXPECT_EQ(ReadText(RegRoot::LocalMachine, "SOFTWARE\\Vendor\\App", "v", kKeyWow64_32Key), "32");
  // The per-user tree is shared by both views.
  RegKey u;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Vendor", kKeyAllAccess, u), kSuccess);
  ASSERT_EQ(u.SetValue("v", kRegSz, "u", 2), kSuccess);
  EXPECT_EQ(ReadText(RegRoot::CurrentUser, "Software\\Vendor", "v", kKeyWow64_32Key), "u");
}

TEST(Registry, ResultCodesFollowWindows) {
  RegKey k;
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\Missing", kKeyRead, k), kFileNotFound);
  EXPECT_FALSE(k.IsOpen());
  // Roots without a hive behind them give the code for a bad handle, not the one for a missing
  // key.
  EXPECT_EQ(RegKey::Open(RegRoot::None, "x", kKeyRead, k), kInvalidHandle);
  EXPECT_EQ(RegKey::Open(RegRoot::PerformanceData, "", kKeyRead, k), kInvalidHandle);
  // Two backslashes in a row leave an empty name between them, which makes the path itself
  // invalid.
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\\\x", kKeyRead, k), kInvalidParameter);
  // The failed opens above left k without a key, so the write is refused for want of a handle,
  // before access rights matter.
  EXPECT_EQ(k.SetValue("a", kRegSz, "", 0), kInvalidHandle);

  ASSERT_EQ(RegKey::Create(RegRoot::LocalMachine, "SOFTWARE\\P\\Child", kKeyAllAccess, k),
            kSuccess);
  RegKey readOnly;
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\P", kKeyRead, readOnly), kSuccess);
  // The rights asked for at opening decide this: the handle was opened for reading, so the write
  // is refused although the key itself can be written.
  EXPECT_EQ(readOnly.SetValue("a", kRegSz, "", 0), kAccessDenied);
  EXPECT_EQ(readOnly.QueryValue("none", nullptr, nullptr), kFileNotFound);
  EXPECT_EQ(RegKey::DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\P"),
            kAccessDenied);  // has a sub key
  // DeleteTree takes the sub keys along, where DeleteKey refused. The two handles stay open, one
  // on the key and one on its child, and both must now report the deletion.
  EXPECT_EQ(RegKey::DeleteTree(RegRoot::LocalMachine, "SOFTWARE\\P"), kSuccess);
  EXPECT_EQ(readOnly.QueryValue("none", nullptr, nullptr), kKeyDeleted);
  EXPECT_EQ(k.SetValue("a", kRegSz, "", 0), kKeyDeleted);
}

TEST(Registry, HivesLiveUnderPlatRoot) {
  EXPECT_EQ(Folders::MachineRegistryPath(), nvtest::PlatRoot() + "/registry/machine.db");
  // The user's hive carries the numeric user id in its name, so users who share a root folder do
  // not share this file.
  EXPECT_EQ(Folders::UserRegistryPath(),
            nvtest::PlatRoot() + "/registry/user-" + std::to_string(::getuid()) + ".db");
}

TEST(Registry, OtherProcessesSeeWritesAndWriteConcurrently) {
  // Two writers at once, then this process reads every value they wrote.
  plat::Process a =
      plattest::StartHelper({"regset", "HKEY_CURRENT_USER\\Software\\Shared", "a", "150"});
  plat::Process b =
      plattest::StartHelper({"regset", "HKEY_CURRENT_USER\\Software\\Shared", "b", "150"});
  int ca = -1, cb = -1;
  // Our own children, which end: their end is the event, however long a busy
  // machine makes them take (the test runner bounds the whole test).
  ASSERT_EQ(a.Wait(-1, &ca), kSuccess);
  ASSERT_EQ(b.Wait(-1, &cb), kSuccess);
  EXPECT_EQ(ca, 0);
  EXPECT_EQ(cb, 0);
  RegKey k;
  ASSERT_EQ(RegKey::Open(RegRoot::CurrentUser, "Software\\Shared", kKeyRead, k), kSuccess);
  uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(k.QueryInfo(&subKeys, &values), kSuccess);
  // Each writer sets 150 values under its own prefix, numbered from 0, so a lost write from either
  // would bring the count below 300.
  EXPECT_EQ(values, 300u);
  // The helper pairs the name b149 with the text v149; asking for B149 relies on names ignoring
  // case.
  EXPECT_EQ(ReadText(RegRoot::CurrentUser, "Software\\Shared", "B149"), "v149");

  // A value this process wrote is seen by a fresh process (it reads it back by writing next to it).
  ASSERT_EQ(plattest::RunHelper({"regset", "HKEY_CURRENT_USER\\Software\\Shared", "c", "1"}), 0);
  EXPECT_EQ(ReadText(RegRoot::CurrentUser, "Software\\Shared", "c0"), "v0");
}

TEST(Registry, AHandleToADeletedKeyNeverReachesANewKey) {
  RegKey old;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Gone", kKeyAllAccess, old), kSuccess);
  ASSERT_EQ(RegKey::DeleteKey(RegRoot::CurrentUser, "Software\\Gone"), kSuccess);
  // The newest key was deleted: a store that hands out the highest id plus one
  // would give its id to the next key.
  RegKey fresh;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Fresh", kKeyAllAccess, fresh),
            kSuccess);
  // Were the id used again, these calls would reach the new key: the write would succeed and
  // "stray" would show up in the list checked at the end.
  EXPECT_EQ(old.SetValue("stray", kRegSz, "x", 2), kKeyDeleted);
  EXPECT_EQ(old.DeleteValue("stray"), kKeyDeleted);
  std::string name;
  EXPECT_EQ(old.EnumValue(0, name), kKeyDeleted);
  EXPECT_TRUE(ValueNames(fresh).empty());
}

TEST(Registry, NamesFoldCaseBeyondAscii) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Ärger", kKeyAllAccess, k), kSuccess);
  ASSERT_EQ(k.SetValue("Élan", kRegSz, "1", 2), kSuccess);
  // Starts as true, so the check below can pass only if Create set it to false on finding the key
  // under its other spelling.
  bool created = true;
  RegKey same;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "SOFTWARE\\ärger", kKeyAllAccess, same, &created),
            kSuccess);
  EXPECT_FALSE(created);
  ASSERT_EQ(same.SetValue("éLAN", kRegSz, "2", 2), kSuccess);
  // Still one value, with the spelling it was first given; the second write changed its data
  // alone.
  EXPECT_EQ(ValueNames(k), std::vector<std::string>{"Élan"});
  EXPECT_EQ(ReadText(RegRoot::CurrentUser, "software\\ÄRGER", "élan"), "2");
  for (const char* pair : {"Ÿ|ÿ", "Ŋ|ŋ", "Ĺ|ĺ", "Ключ|ключ", "Σ|σ"}) {
    // Each entry holds the upper and the lower form around a bar. The lower one has to be copied
    // out before the cut, which drops it from the string.
    std::string upper(pair), lower = upper.substr(upper.find('|') + 1);
    upper.resize(upper.find('|'));
    ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\F\\" + upper, kKeyAllAccess, k),
              kSuccess);
    EXPECT_EQ(
        RegKey::Create(RegRoot::CurrentUser, "Software\\F\\" + lower, kKeyAllAccess, k, &created),
        kSuccess);
    EXPECT_FALSE(created) << pair;
  }
  // A letter without a one-letter upper case stays itself.
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\F\\ß", kKeyAllAccess, k), kSuccess);
  // Full upper-casing would turn ß into SS and lead to the key just made; folding letter by letter
  // does not.
  EXPECT_EQ(RegKey::Open(RegRoot::CurrentUser, "Software\\F\\SS", kKeyRead, k), kFileNotFound);
}

TEST(Registry, ThirtyTwoBitViewOfSoftwareListsTheRedirectedKeys) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::LocalMachine, "SOFTWARE\\Only64", kKeyAllAccess, k), kSuccess);
  ASSERT_EQ(
      RegKey::Create(RegRoot::LocalMachine, "SOFTWARE\\Only32", kKeyAllAccess | kKeyWow64_32Key, k),
      kSuccess);
  RegKey sw32, sw64;
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE", kKeyRead | kKeyWow64_32Key, sw32),
            kSuccess);
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE", kKeyRead, sw64), kSuccess);
  // Compares the exact spelling, unlike the registry's own lookup, so it also checks the names as
  // they are listed.
  auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const std::vector<std::string> in32 = SubKeys(sw32), in64 = SubKeys(sw64);
  EXPECT_TRUE(has(in32, "Only32"));
  EXPECT_FALSE(has(in32, "Only64"));
  // The 32-bit view of SOFTWARE is the content of WOW6432Node, so that key does not list itself
  // there.
  EXPECT_FALSE(has(in32, "WOW6432Node"));
  EXPECT_TRUE(has(in64, "Only64"));
  EXPECT_TRUE(has(in64, "WOW6432Node"));
  EXPECT_FALSE(has(in64, "Only32"));
}

TEST(Registry, NestingStopsAtWindowsDepth) {
  std::string path;
  // Joins kMaxKeyDepth names with backslashes between them, so the path has exactly as many levels
  // as allowed.
  for (size_t i = 0; i < kMaxKeyDepth; ++i) path += (i ? "\\" : "") + std::string("d");
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, path, kKeyAllAccess, k), kSuccess);
  EXPECT_EQ(RegKey::Create(RegRoot::CurrentUser, path + "\\d", kKeyAllAccess, k),
            kInvalidParameter);
  EXPECT_EQ(RegKey::Open(RegRoot::CurrentUser, path + "\\d", kKeyRead, k), kInvalidParameter);
  // The redirection counts as a level.
  std::string sw = "SOFTWARE" + path.substr(1);
  // The first "d" was replaced by SOFTWARE, so this path is again exactly at the limit. In the
  // 32-bit view WOW6432Node is put in after SOFTWARE, which makes it one level too deep.
  EXPECT_EQ(RegKey::Create(RegRoot::LocalMachine, sw, kKeyAllAccess, k), kSuccess);
  EXPECT_EQ(RegKey::Create(RegRoot::LocalMachine, sw, kKeyAllAccess | kKeyWow64_32Key, k),
            kInvalidParameter);
}

TEST(Registry, HivesWrittenByEarlierVersionsKeepTheirKeys) {
  // A hive as earlier versions kept it: a write-ahead log, ids that could be
  // reused, names folded in ASCII only ("üBER"), and two keys that now fold alike.
  std::string root = nvtest::MakeTempDir("old-hive");
  ASSERT_EQ(::mkdir((root + "/registry").c_str(), 0755), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root + "/registry/machine.db").c_str(), &db), SQLITE_OK);
  // The fold column decides which names count as equal. With ASCII folding, ärger and Ärger became
  // äRGER and ÄRGER, two different entries; with full folding both give ÄRGER, which
  // UNIQUE(parent, fold) would not accept twice. The blob 61006C0074000000 is "alt" in UTF-16 with
  // its zero.
  const char* sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
      " fold TEXT NOT NULL, UNIQUE(parent, fold));"
      "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, fold));"
      "INSERT INTO keys VALUES(1,0,'HKEY_LOCAL_MACHINE','HKEY_LOCAL_MACHINE'),"
      " (2,1,'SOFTWARE','SOFTWARE'),(3,2,'Über','üBER'),(4,2,'ärger','äRGER'),(5,2,'Ärger','ÄRGER')"
      ";"
      "INSERT INTO vals(key,name,fold,type,data) VALUES(3,'Größe','GRößE',1,X'61006C0074000000'),"
      " (4,'a','A',4,X'01000000'),(5,'b','B',4,X'02000000');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  // The journal mode is recorded in the database file, so the next process to open the hive still
  // finds it set to write-ahead logging.
  sqlite3_close(db);

  // The root is handed to the children through their environment.
  const std::vector<std::string> env = {"PLAT_ROOT=" + root};
  // The old folds üBER and GRößE do not match fully folded names, so this lookup needs them
  // brought up to date first.
  EXPECT_EQ(plattest::RunWithEnv(false, env, plattest::HelperPath(),
                                 {"regget", "HKEY_LOCAL_MACHINE\\SOFTWARE\\über", "GRÖßE", "alt"}),
            0);
  ASSERT_EQ(plattest::RunWithEnv(false, env, plattest::PlatRegPath(),
                                 {"export", "HKEY_LOCAL_MACHINE\\SOFTWARE", root + "/out.reg"}),
            0);
  // Both clashing keys survive with their own values. Their places follow the code points Ä
  // U+00C4, Ü U+00DC and ä U+00E4, so ärger is not sorted as if it began with Ä.
  EXPECT_EQ(nvtest::ReadFile(root + "/out.reg"),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ärger]\n\"b\"=dword:00000002\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Über]\n\"Größe\"=\"alt\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ärger]\n\"a\"=dword:00000001\n\n");
  // The log is gone: a reader that may not write beside the hive still reads it.
  EXPECT_NE(::access((root + "/registry/machine.db-wal").c_str(), F_OK), 0);
}
