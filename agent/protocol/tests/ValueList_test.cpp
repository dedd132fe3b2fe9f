#include "agent/protocol/ValueList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <sys/stat.h>

#include "agent/foundation/KWLog.h"
#include "agent/protocol/CryptBuffer.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

namespace {

class ValueListTest : public ::testing::Test {
 protected:
  std::string dir = nvtest::MakeTempDir("vl");
  QString Path(const std::string& name) const { return QString::fromStdString(dir + "/" + name); }
  std::string Bytes(const std::string& name) const { return nvtest::ReadFile(dir + "/" + name); }
};

TEST_F(ValueListTest, EscapedLinesOnDisk) {
  ValueList list(Path("a.cfg"));
  list.Value(QStringLiteral("a=b")) = QStringLiteral("c");
  list.Value(QStringLiteral("x")) = QStringLiteral("1\n2");
  list.Value(QStringLiteral("empty"));
  ASSERT_TRUE(list.Save(false, 0));
  EXPECT_EQ(Bytes("a.cfg"), "a==b=c\nx=1\n\n2\nempty=\n");

  ValueList back(Path("a.cfg"));
  ASSERT_TRUE(back.Load(false, false));
  EXPECT_EQ(back.Keys(), (QStringList{"a=b", "x", "empty"}));
  EXPECT_EQ(back.Value(QStringLiteral("a=b")), QStringLiteral("c"));
  EXPECT_EQ(back.Value(QStringLiteral("x")), QStringLiteral("1\n2"));
  EXPECT_EQ(back.Value(QStringLiteral("empty")), QString());
}

TEST_F(ValueListTest, ReadingRuleSkipsAndMerges) {
  ASSERT_TRUE(nvtest::WriteFile(dir + "/r.cfg", "k1=v1\r\nabc\r\n\r\na=b=c\r\nk2=v2\r\nk1=again\r\n"));
  ValueList list(Path("r.cfg"));
  list.Value(QStringLiteral("keep")) = QStringLiteral("me");
  list.Value(QStringLiteral("k2")) = QStringLiteral("old");
  ASSERT_TRUE(list.Load(false, false));
  EXPECT_EQ(list.Keys(), (QStringList{"keep", "k2", "k1"}));
  EXPECT_EQ(list.Value(QStringLiteral("k1")), QStringLiteral("again"));
  EXPECT_EQ(list.Value(QStringLiteral("k2")), QStringLiteral("v2"));
  EXPECT_EQ(list.Value(QStringLiteral("keep")), QStringLiteral("me"));
}

TEST_F(ValueListTest, PlainDecodings) {
  ASSERT_TRUE(nvtest::WriteFile(dir + "/n.cfg", std::string("a=1\nb=2\0c=3\n", 12)));
  ValueList nul(Path("n.cfg"));
  ASSERT_TRUE(nul.Load(false, false));
  EXPECT_EQ(nul.Keys(), (QStringList{"a", "b"}));

  ASSERT_TRUE(nvtest::WriteFile(dir + "/l.cfg", "name=caf\xE9\n"));
  ValueList latin(Path("l.cfg"));
  ASSERT_TRUE(latin.Load(false, true));
  EXPECT_EQ(latin.Value(QStringLiteral("name")), QStringLiteral("caf") + QChar(0xE9));

  ValueList empty(Path("e.cfg"));
  ASSERT_TRUE(empty.Save(false, 0));
  EXPECT_EQ(Bytes("e.cfg"), "");
  EXPECT_TRUE(empty.Load(false, false));
  EXPECT_TRUE(empty.Keys().isEmpty());
}

TEST_F(ValueListTest, EncryptedListIsOwnerOnlyAndMachineBound) {
  ::setenv("PLAT_VOLUME_SERIAL", "123456", 1);
  ValueList list(Path("sub/dir/VaultsInfos.cfg"));
  list.Value(QStringLiteral("login")) = QStringLiteral("p=ss\nword");
  ASSERT_TRUE(list.Save(true, 3));
  const std::string bytes = Bytes("sub/dir/VaultsInfos.cfg");
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("KW\x06\x03", 4));
  EXPECT_EQ(DeCryptString(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())),
            QStringLiteral("login=p==ss\n\nword\n"));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/sub/dir/VaultsInfos.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ValueList back(Path("sub/dir/VaultsInfos.cfg"));
  ASSERT_TRUE(back.Load(true, false));
  EXPECT_EQ(back.Value(QStringLiteral("login")), QStringLiteral("p=ss\nword"));

  ValueList none(Path("none.cfg"));
  ASSERT_TRUE(none.Save(true, 3));
  EXPECT_FALSE(none.Load(true, false));
}

TEST_F(ValueListTest, FailuresReportOrStaySilent) {
  QStringList lines;
  KWSetLogSink([&lines](int level, uint32_t category, uint32_t, const QString& text) {
    lines << QStringLiteral("%1/%2 %3").arg(level).arg(category).arg(text);
  });
  ValueList missing(Path("missing.cfg"));
  EXPECT_FALSE(missing.Load(false, false));
  EXPECT_TRUE(lines.isEmpty());

  QDir().mkpath(Path("folder"));
  ValueList folder(Path("folder"));
  folder.Value(QStringLiteral("a")) = QStringLiteral("b");
  EXPECT_FALSE(folder.Save(false, 0));
  EXPECT_EQ(lines, QStringList{QStringLiteral("2/1 ValueList ") + Path("folder") + QStringLiteral(" cannot open for writing")});
  KWSetLogSink({});

  folder.Remove(QStringLiteral("a"));
  EXPECT_FALSE(folder.Contains(QStringLiteral("a")));
  folder.Value(QStringLiteral("b"));
  folder.Clear();
  EXPECT_TRUE(folder.Keys().isEmpty());
}

}  // namespace

namespace {

// The list's writes go through the file seam: a failed or full-disk write is
// a failed save, a short write is completed.
TEST_F(ValueListTest, WriteFaultsReachTheSave) {
  ValueList list(Path("f.cfg"));
  list.Value(QStringLiteral("key")) = QStringLiteral("value");
  const struct {
    const char* name;
    void (*arm)(nvtest::FaultyFileSystem&);
    bool saved;
  } kCases[] = {
      {"failed write", [](nvtest::FaultyFileSystem& f) { f.FailWrite(1); }, false},
      {"full disk", [](nvtest::FaultyFileSystem& f) { f.DiskFullAt(1); }, false},
      {"short write", [](nvtest::FaultyFileSystem& f) { f.ShortWrite(1); }, true},
  };
  for (const auto& c : kCases) {
    nvtest::FaultyFileSystem files;
    c.arm(files);
    EXPECT_EQ(list.Save(false, 0), c.saved) << c.name;
    if (c.saved) {
      EXPECT_EQ(Bytes("f.cfg"), "key=value\n") << c.name;
    }
  }
}

}  // namespace
