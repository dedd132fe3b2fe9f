/*
 * Checks Win32Registry against a machine hive imported anew for each test: reads with their type
 * checks, listing of sub keys, then writes and deletes. Each call is judged by its result, by the
 * error code it stores and by the trace it leaves on standard error. The fixture captures that
 * stream from SetUp to TearDown, and Trace hands out what has come since the last call, so a test
 * must take or drop old output before it checks a new call. In these tests code 1 means a key
 * could not be opened or a sub key was not there to delete, 2 a value of the wrong type, 3 a
 * failed query or a refused argument, and 5 a sub key that still has its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "host/hoster/HostTrace.h"
#include "host/hoster/Win32Registry.h"

namespace {

const std::string kHoster = "SOFTWARE\\Norvane\\KEL\\DLLHoster";
const std::string kLeaf = "SOFTWARE\\Norvane\\KEL\\Leaf";
// Must stay out of the imported data: the tests use it to make the opening of a key fail.
const std::string kMissing = "SOFTWARE\\Norvane\\KEL\\Missing";

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The machine hive of this test's PLAT_ROOT, seeded as an installation would be.
    ASSERT_EQ(nvtest::RunProgram(std::string(NV_BIN_DIR) + "/plat-reg",
                                 {"import", std::string(NV_TEST_DATA_DIR) + "/hoster.reg"}),
              0);
    ::setenv(HostTrace::kStandardErrorVariable, "1", 1);  // the debugger output, asked for
    // The variable has to be set before the session opens, and the capture begins after it, so
    // output from the setup is not taken for a test's.
    HostTrace::OpenSession(nvtest::MakeTempDir("prog"));  // no configuration: standard error
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // The capture has to be ended here, as googletest allows only one on standard error at a time
    // and the next SetUp starts another.
    if (capturing_) testing::internal::GetCapturedStderr();
  }
  // The trace written since the last call.
  std::string Trace() {
    // Reading the captured text also ends the capture, so a new one is started before returning.
    std::string out = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return out;
  }

  Win32Registry reg;
  int error = -1;
  bool capturing_ = true;
};

}  // namespace

TEST_F(RegistryTest, ReadsValuesAndTellsWrongTypesAndMissingOnes) {
  uint32_t dword = 0;
  EXPECT_TRUE(reg.getDWORDValue(kHoster, "maximumnumberofrestart", dword, &error));
  EXPECT_EQ(dword, 3u);
  EXPECT_EQ(error, 0);
  std::string text;
  EXPECT_TRUE(reg.getStringValue(kHoster, "Text", text, &error));
  EXPECT_EQ(text, "hello");
  std::wstring wide;
  EXPECT_TRUE(reg.getStringValueW(kHoster, "Wide", wide, &error));
  EXPECT_EQ(wide, L"grüße");
  // The same value read through the narrow call comes back as UTF-8.
  EXPECT_TRUE(reg.getStringValue(kHoster, "Wide", text, &error));
  EXPECT_EQ(text, "grüße");
  std::vector<uint8_t> blob;
  EXPECT_TRUE(reg.getBinaryData(kHoster, "Blob", blob, &error));
  EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2, 0xff}));
  // The old entry must be gone afterwards: this read replaces the list, while getSubkeys appends
  // to it.
  std::vector<std::string> multi{"old"};
  EXPECT_TRUE(reg.getMultiStringValue(kHoster, "Multi", multi, &error));
  EXPECT_EQ(multi, (std::vector<std::string>{"a", "b"}));  // ends at the empty string
  // Successful reads trace nothing.
  EXPECT_EQ(Trace(), "");

  // The call is stored and not yet made, so the loop can reset the error code and start from an
  // empty trace before each one.
  struct Case {
    std::function<bool()> call;
    int code;
    std::string trace;
  };
  const std::string missingKey = "RegOpenKeyEx(" + kMissing + ") failed with error code: 2\n";
  // The wrong type is reported by number, 1 for a plain string and 2 for an expandable one. The
  // narrow string read reports its failures under the name getStringValueW. An empty binary value
  // counts as a failed query, code 3.
  const Case cases[] = {
      {[&] { return reg.getDWORDValue(kHoster, "Text", dword, &error); }, 2,
       "Win32Registry::getDWORDValue(" + kHoster +
           ", Text): it is not DWORD in registry! it is type=1!\n"},
      {[&] { return reg.getDWORDValue(kMissing, "X", dword, &error); }, 1, missingKey},
      {[&] { return reg.getDWORDValue(kHoster, "Nope", dword, &error); }, 3,
       "Win32Registry::getDWORDValue(" + kHoster +
           ", Nope): RegQueryValueEx failed with error: 2!\n"},
      {[&] { return reg.getStringValue(kHoster, "Expand", text, &error); }, 2,
       "Win32Registry::getStringValueW(" + kHoster +
           ", Expand): it is not string in registry! it is type=2!\n"},
      {[&] { return reg.getStringValueW(kHoster, "Nope", wide, &error); }, 3,
       "Win32Registry::getStringValueW(" + kHoster +
           ", Nope): RegQueryValueEx failed with error: 2!\n"},
      {[&] { return reg.getBinaryData(kHoster, "Empty", blob, &error); }, 3,
       "Win32Registry::getBinaryData(" + kHoster +
           ", Empty): RegQueryValueEx failed because size=0!\n"},
      {[&] { return reg.getBinaryData(kHoster, "Text", blob, &error); }, 2,
       "Win32Registry::getBinaryData(" + kHoster +
           ", Text): it is not binary registry! it is type=1!\n"},
      {[&] { return reg.getMultiStringValue(kHoster, "Text", multi, &error); }, 2,
       "Win32Registry::getMultiStringValue(" + kHoster +
           ", Text): it is not multi string in registry! it is type=1!\n"},
      {[&] { return reg.getMultiStringValue(kHoster, "Nope", multi, &error); }, 3,
       "Win32Registry::getMultiStringValue(" + kHoster +
           ", Nope): RegQueryValueEx failed with error: 2!\n"},
      {[&] { return reg.getStringValue(kMissing, "X", text, &error); }, 1, missingKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // No call reports -1, so a call that left the code unset would be noticed.
    error = -1;
    EXPECT_FALSE(c.call());
    EXPECT_EQ(error, c.code);
    std::string trace = Trace();
    // The leading tab makes the message start right after the trace's own fields, and the line end
    // at its close rules out extra text.
    EXPECT_NE(trace.find("\t" + c.trace), std::string::npos) << trace;
  }
  EXPECT_EQ(dword, 3u);  // failed reads leave the caller's value alone
  // The list held "a" and "b" before the failed reads. Unlike the number above, it is emptied even
  // when the read fails.
  EXPECT_TRUE(multi.empty());
  EXPECT_FALSE(reg.getDWORDValue(kHoster, "Text", dword));  // the error code is optional
}

TEST_F(RegistryTest, EnumeratesSubkeys) {
  EXPECT_EQ(reg.getSubkeysCount(kHoster, &error), 2);
  EXPECT_EQ(reg.getSubkeyPath(kHoster, 1, &error), kHoster + "\\300");
  EXPECT_EQ(error, 0);
  std::vector<std::string> list{"x"};
  // Returns the length of the whole list, not the number added: one entry was there and two sub
  // keys join it, which makes 3.
  EXPECT_EQ(reg.getSubkeys(kHoster, list, &error), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "100", "300"}));
  EXPECT_EQ(reg.getSubkeys(kLeaf, list, &error), 3);  // unchanged
  // Drops what has been traced so far, so the checks below see only the call with the bad index.
  Trace();

  // Two sub keys have the indexes 0 and 1, so 2 is the first one past the end. The empty path is
  // traced as well, hence the gap before the "!".
  EXPECT_EQ(reg.getSubkeyPath(kHoster, 2, &error), "");
  EXPECT_EQ(error, 3);
  std::string trace = Trace();
  EXPECT_NE(trace.find("Win32Registry::getSubkeyPath(" + kHoster +
                       ", 2): RegEnumKey failed with error: 259!\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Win32Registry::getSubkeyPath(" + kHoster + ", 2) returning !\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(reg.getSubkeyPath(kMissing, 0, &error), "");
  EXPECT_EQ(error, 1);
  // A missing key gives the same 0 as a key without sub keys. Only the error code tells them
  // apart.
  EXPECT_EQ(reg.getSubkeysCount(kMissing, &error), 0);
  EXPECT_EQ(error, 1);
  // The list keeps its three entries and their number is returned, so here too the failure shows
  // only in the error code.
  EXPECT_EQ(reg.getSubkeys(kMissing, list, &error), 3);
  EXPECT_EQ(error, 1);
}

TEST_F(RegistryTest, WritesCreatesAndDeletes) {
  // The top bit is set, so a detour through a signed or narrower number would show when it is read
  // back.
  EXPECT_TRUE(reg.setDWORDValue(kLeaf, "D", 0xA0B0C0D0u, &error));
  EXPECT_TRUE(reg.setStringValue(kLeaf, "S", "narrow é", &error));
  // This character lies outside the basic plane: two units in UTF-16, four bytes in UTF-8.
  EXPECT_TRUE(reg.setStringValueW(kLeaf, "W", L"wide \U0001F600", &error));
  // Begins with a zero byte, so the length must come from the data and not from a terminator.
  EXPECT_TRUE(reg.setBinaryData(kLeaf, "B", {0, 1}, &error));
  uint32_t d = 0;
  std::string s;
  std::wstring w;
  std::vector<uint8_t> b;
  EXPECT_TRUE(reg.getDWORDValue(kLeaf, "D", d));
  EXPECT_EQ(d, 0xA0B0C0D0u);
  // Read back crosswise, narrow text through the wide call and wide text through the narrow one,
  // which tests the conversion both ways.
  EXPECT_TRUE(reg.getStringValueW(kLeaf, "S", w));
  EXPECT_EQ(w, L"narrow é");
  EXPECT_TRUE(reg.getStringValue(kLeaf, "W", s));
  EXPECT_EQ(s, "wide \U0001F600");
  EXPECT_TRUE(reg.getBinaryData(kLeaf, "B", b));
  EXPECT_EQ(b, (std::vector<uint8_t>{0, 1}));

  EXPECT_TRUE(reg.createSubkey(kLeaf, "New", &error));
  EXPECT_EQ(reg.getSubkeysCount(kLeaf), 1);
  // Key names match whatever their case: "new" deletes "New".
  EXPECT_TRUE(reg.deleteSubkey(kLeaf, "new", &error));
  EXPECT_EQ(reg.getSubkeysCount(kLeaf), 0);
  EXPECT_EQ(Trace(), "");

  // Refused before any key is opened: no trace at all.
  EXPECT_FALSE(reg.createSubkey(kMissing, "", &error));
  // The key is missing too, so 3 rather than 1 shows that the argument was checked first.
  EXPECT_EQ(error, 3);
  EXPECT_FALSE(reg.deleteSubkey(kMissing, "", &error));
  EXPECT_EQ(error, 3);
  EXPECT_FALSE(reg.setBinaryData(kMissing, "B", {}, &error));
  EXPECT_EQ(error, 3);
  EXPECT_EQ(Trace(), "");

  EXPECT_FALSE(reg.createSubkey(kMissing, "X", &error));
  EXPECT_EQ(error, 1);
  EXPECT_FALSE(reg.deleteSubkey(kLeaf, "Gone", &error));
  EXPECT_EQ(error, 1);
  // The trace also holds the failed createSubkey above, so the text is searched for and not
  // compared as a whole.
  EXPECT_NE(Trace().find("RegDeleteKey(Gone) failed with error code: 2\n"), std::string::npos);
  EXPECT_FALSE(reg.deleteSubkey(kHoster, "300", &error));  // it has a sub key
  // A delete is not recursive: the sub key must be without children first.
  EXPECT_EQ(error, 5);
  EXPECT_NE(Trace().find("RegDeleteKey(300) failed with error code: 5\n"), std::string::npos);
  EXPECT_FALSE(reg.setStringValueW(kLeaf, "", L"x", &error));  // the default value, by name
  EXPECT_EQ(error, 3);
  EXPECT_FALSE(reg.setStringValueW(kLeaf, "bad\xff", L"x", &error));
  EXPECT_EQ(error, 3);
  // On standard error the name's byte that is no UTF-8 is shown escaped.
  EXPECT_NE(Trace().find("MultiByteToWideChar(bad\\xff) failed with error code: 1113\n"),
            std::string::npos);
  // Writing a value does not create its key.
  EXPECT_FALSE(reg.setDWORDValue(kMissing, "D", 1, &error));
  EXPECT_EQ(error, 1);
}
