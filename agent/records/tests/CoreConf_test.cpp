/*
 * These tests load a list of named, typed settings from JSON and check both the lookups and the
 * exact error texts. Most go through CoreConf.ini in a temporary folder, as plain text or as XORed
 * bytes behind a marker, and both variants must satisfy the same shared expectations. The final
 * test also drives C_KWCustoFile directly, where repeated names, descriptions and partly loaded
 * results can be observed.
 */
#include "agent/records/CoreConf.h"

#include <gtest/gtest.h>

#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWCustoFile.h"
#include "agent/records/C_KWJsonObject.h"
#include "agent/records/CustoSettings.h"
#include "test/support/TestSupport.h"

namespace {

// The leading comment is part of the test, since the reader must skip it before it finds the
// array.
const char kSample[] = R"(/* installation */
[
  {"name": "APP_NAME", "value": "Hoard", "description": "application"},
  {"name": "BACKUP_DISCARDBIGFILES", "value": true, "description": ""},
  {"name": "PORT", "value": 4294967297, "description": "low 32 bits"},
  {"name": "RATIO", "value": 2.5, "description": ""},
  {"name": "URLS", "value": ["a", "b"], "description": ""},
  {"name": "FLAG_AS_NUMBER", "value": 1, "description": ""}
])";

std::unique_ptr<CustoSettings> Load(const std::string& folder) { return std::unique_ptr<CustoSettings>(LoadCoreConf(QString::fromStdString(folder))); }

// The tree is freed on return while the settings live on, so lookups made later must not depend on
// it.
std::unique_ptr<CustoSettings> FromText(const char* text) {
  std::unique_ptr<C_KWJsonObject> tree(C_KWJsonObject::FromText(QString::fromUtf8(text)));
  return std::make_unique<CustoSettings>(tree.get());
}

void ExpectSample(const CustoSettings& s) {
  EXPECT_EQ(s.GetErrorText(), QString());
  EXPECT_EQ(s.GetString(QStringLiteral("APP_NAME")), QStringLiteral("Hoard"));
  EXPECT_TRUE(s.GetBool(QStringLiteral("BACKUP_DISCARDBIGFILES")));
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
  EXPECT_EQ(s.GetInt(QStringLiteral("PORT")), 1);
  EXPECT_DOUBLE_EQ(s.GetDouble(QStringLiteral("RATIO")), 2.5);
  // An integer lookup does not truncate 2.5 to 2; it finds no integer under that name and gives 0.
  EXPECT_EQ(s.GetInt(QStringLiteral("RATIO")), 0);
  // A failed ASSERT leaves only this helper, which is enough to keep the next line from using a
  // null pointer.
  ASSERT_NE(s.GetJson(QStringLiteral("URLS")), nullptr);
  EXPECT_EQ(s.GetJson(QStringLiteral("URLS"))->Count(), 2);
  // A number is not a boolean, and a typed lookup looks in its own map only.
  EXPECT_FALSE(s.GetBool(QStringLiteral("FLAG_AS_NUMBER")));
  EXPECT_EQ(s.GetString(QStringLiteral("FLAG_AS_NUMBER")), QString());
  EXPECT_TRUE(s.Contains(QStringLiteral("FLAG_AS_NUMBER")));
  // The two-argument lookup reports a miss by returning false and leaves the caller's value alone,
  // so a preset default survives.
  QString out = QStringLiteral("untouched");
  EXPECT_FALSE(s.GetString(QStringLiteral("PORT"), out));
  EXPECT_EQ(out, QStringLiteral("untouched"));
  int32_t port = 0;
  EXPECT_TRUE(s.GetInt(QStringLiteral("PORT"), port));
  EXPECT_EQ(port, 1);
}

TEST(CoreConf, PlainAndScrambledFilesLoad) {
  const std::string plainDir = nvtest::MakeTempDir("plain");
  ASSERT_TRUE(nvtest::WriteFile(plainDir + "/CoreConf.ini", kSample));
  // The folder is accepted with or without a trailing slash.
  for (const std::string& folder : {plainDir, plainDir + "/"}) {
    auto s = Load(folder);
    ASSERT_NE(s, nullptr);
    ExpectSample(*s);
  }

  const std::string scrambledDir = nvtest::MakeTempDir("scrambled");
  // The marker stays readable; only the bytes after it are XORed, and applying the same byte again
  // restores them.
  std::string scrambled = "KWC1";
  for (char c : std::string(kSample)) scrambled += static_cast<char>(static_cast<uint8_t>(c) ^ kCoreConfScrambleByte);
  ASSERT_TRUE(nvtest::WriteFile(scrambledDir + "/CoreConf.ini", scrambled));
  auto s = Load(scrambledDir);
  ASSERT_NE(s, nullptr);
  ExpectSample(*s);

  // A missing file gives a null pointer, whereas a malformed one gives an object that carries an
  // error text.
  EXPECT_EQ(Load(nvtest::MakeTempDir("none")), nullptr);
}

TEST(CoreConf, MalformedVariantsGiveExactErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", ""},
      {R"({"name":"A","value":1,"description":""})", " is not a JSON array"},
      {"[ 1 /* never closed", " is not a JSON array"},
      {"settings", " : Syntax error line 1"},
      {"\n\n[1 2]", " : Missing closing bracket or separator line 3"},
      {R"([{"name":"A","value":1,"description":""}, 5])", " : data 1 is not an object"},
      {R"([{"name":"A","value":1,"description":""}, {"name":"B","value":2}])", " : data 1 description is missing"},
      {R"([{"name":"A","value":1,"description":""}, {"name":"B","value":2,"description":""}, {"description":"d"}])",
       " : data 2 name is missing value is missing"},
      {R"([{"name":3,"value":1,"description":4}])", " : data 0 name is not a string description is not a string"},
      {R"([{"name":"A","value":null,"description":""}])", "A is null\n"},
      {R"([{"name":"A","value":null,"description":""},{"name":"B","value":null,"description":""}])",
       "A is null\nB is null\n"},
  };
  const std::string dir = nvtest::MakeTempDir("bad");
  for (const Case& c : cases) {
    ASSERT_TRUE(nvtest::WriteFile(dir + "/CoreConf.ini", c.text));
    auto s = Load(dir);
    ASSERT_NE(s, nullptr) << c.text;
    EXPECT_EQ(s->GetErrorText(), QString::fromUtf8(c.error)) << c.text;
    // Errors ending in a newline come from null values and are left out of this check. For the
    // others, no setting may remain, even when A was a valid entry ahead of the faulty one.
    if (!QString::fromUtf8(c.error).isEmpty() && !QString::fromUtf8(c.error).endsWith(QLatin1Char('\n'))) {
      EXPECT_FALSE(s->Contains(QStringLiteral("A"))) << c.text;
    }
  }
  CustoSettings none(nullptr);
  EXPECT_EQ(none.GetErrorText(), QString());
  EXPECT_EQ(none.GetString(QStringLiteral("APP_NAME")), QString());
}

TEST(CustoFile, RepeatedNamesAndDescriptions) {
  auto s = FromText(R"([{"name":"A","value":1,"description":""},{"name":"A","value":2,"description":"second"}])");
  // With a repeated name the later value wins.
  EXPECT_EQ(s->GetInt(QStringLiteral("A")), 2);

  QStringList lines;
  KWSetLogSink([&lines](int, uint32_t, uint32_t, const QString& text) { lines << text; });
  std::unique_ptr<C_KWJsonObject> tree(C_KWJsonObject::FromText(QStringLiteral(
      R"([{"name":"A","value":1,"description":""},{"name":"A","value":2,"description":"second"},)"
      R"({"name":"A","value":3,"description":"third"}, {"name":"B","value":1}])")));
  C_KWCustoFile file;
  // Loading stops with an error at the fourth entry, yet the three before it stay in the object,
  // as the checks below show. CustoSettings differs: after such an error it does not contain A.
  EXPECT_EQ(file.LoadFile(tree.get(), true), QStringLiteral(" : data 3 description is missing"));
  KWSetLogSink({});
  EXPECT_EQ(lines, (QStringList{"C_KWCustoFile::LoadFile() Adding : A", "C_KWCustoFile::LoadFile() Updating : A",
                                "C_KWCustoFile::LoadFile() Updating : A"}));
  EXPECT_EQ(file.Values().value(QStringLiteral("A"))->GetInt(), 3);
  // Value and description follow different rules: the value is the last one, 3, but the
  // description stays "second", which filled the empty first one and was not replaced by "third".
  EXPECT_EQ(file.GetDescription(QStringLiteral("A")), QStringLiteral("second"));
  file.SetDescription(QStringLiteral("A"), QStringLiteral("changed"));
  // B was refused during loading, so setting its description has no effect and does not create an
  // entry.
  file.SetDescription(QStringLiteral("B"), QStringLiteral("ignored"));
  EXPECT_EQ(file.GetDescription(QStringLiteral("A")), QStringLiteral("changed"));
  EXPECT_EQ(file.GetDescription(QStringLiteral("B")), QString());
  EXPECT_EQ(C_KWCustoFile::CheckEntry(nullptr), QStringLiteral(" object is null"));

  const std::string dir = nvtest::MakeTempDir("custo");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/custo.json", "[5]"));
  C_KWCustoFile fromPath;
  const QString path = QString::fromStdString(dir + "/custo.json");
  // Loading by path puts the path in front of the error text; loading from a tree does not.
  EXPECT_EQ(fromPath.LoadFile(path, false), path + QStringLiteral(" : data 0 is not an object"));
  // An absent file yields an empty error text, so an empty result does not prove that anything was
  // read.
  EXPECT_EQ(fromPath.LoadFile(QString::fromStdString(dir + "/absent.json"), false), QString());
}

}  // namespace
