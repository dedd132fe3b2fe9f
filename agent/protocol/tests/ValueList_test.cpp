/*
 * Checks ValueList from the outside: a list is filled in memory, saved to a fresh temporary
 * folder, and then compared byte for byte or loaded into a second list. The plain tests fix the
 * text format, the reading rules and the decodings, and the encrypted ones add the header, the
 * file mode and the decrypted text. Later tests arm write faults, kill a process in the middle of
 * saving, and run several threads on one list. The fixture gives each test its own folder, so file
 * names can be short and do not meet between tests.
 */
#include "agent/protocol/ValueList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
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

// Value() on a key not yet in the list adds it, which is why the bare call for "empty" is enough
// to write a line.
TEST_F(ValueListTest, EscapedLinesOnDisk) {
  ValueList list(Path("a.cfg"));
  list.Value(QStringLiteral("a=b")) = QStringLiteral("c");
  list.Value(QStringLiteral("x")) = QStringLiteral("1\n2");
  list.Value(QStringLiteral("empty"));
  ASSERT_TRUE(list.Save(false, 0));
  // Inside a key or value each '=' and each newline is doubled, so a single '=' separates and a
  // single newline ends the line: key "a=b" with value "c" becomes "a==b=c".
  EXPECT_EQ(Bytes("a.cfg"), "a==b=c\nx=1\n\n2\nempty=\n");

  ValueList back(Path("a.cfg"));
  ASSERT_TRUE(back.Load(false, false));
  EXPECT_EQ(back.Keys(), (QStringList{"a=b", "x", "empty"}));
  EXPECT_EQ(back.Value(QStringLiteral("a=b")), QStringLiteral("c"));
  EXPECT_EQ(back.Value(QStringLiteral("x")), QStringLiteral("1\n2"));
  EXPECT_EQ(back.Value(QStringLiteral("empty")), QString());
}

TEST_F(ValueListTest, ReadingRuleSkipsAndMerges) {
  // "abc" has no separator and "a=b=c" has two single ones, so neither line gives a key. The
  // second k1 line replaces the first one's value.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/r.cfg", "k1=v1\r\nabc\r\n\r\na=b=c\r\nk2=v2\r\nk1=again\r\n"));
  ValueList list(Path("r.cfg"));
  list.Value(QStringLiteral("keep")) = QStringLiteral("me");
  list.Value(QStringLiteral("k2")) = QStringLiteral("old");
  ASSERT_TRUE(list.Load(false, false));
  // Loading merges into what the list already holds: "keep" survives, k2 takes the file's value
  // but stays in its place, and the new k1 goes to the end.
  EXPECT_EQ(list.Keys(), (QStringList{"keep", "k2", "k1"}));
  EXPECT_EQ(list.Value(QStringLiteral("k1")), QStringLiteral("again"));
  EXPECT_EQ(list.Value(QStringLiteral("k2")), QStringLiteral("v2"));
  EXPECT_EQ(list.Value(QStringLiteral("keep")), QStringLiteral("me"));
}

TEST_F(ValueListTest, PlainDecodings) {
  // The length of 12 is needed because the text holds a NUL, where a plain C string would stop.
  // Reading ends at that NUL: b=2 before it counts although no newline follows, and c=3 after it
  // does not.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/n.cfg", std::string("a=1\nb=2\0c=3\n", 12)));
  ValueList nul(Path("n.cfg"));
  ASSERT_TRUE(nul.Load(false, false));
  EXPECT_EQ(nul.Keys(), (QStringList{"a", "b"}));

  // A lone E9 byte is not valid UTF-8; with the second argument true it is read as the Latin-1
  // character of that code.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/l.cfg", "name=caf\xE9\n"));
  ValueList latin(Path("l.cfg"));
  ASSERT_TRUE(latin.Load(false, true));
  EXPECT_EQ(latin.Value(QStringLiteral("name")), QStringLiteral("caf") + QChar(0xE9));

  // A plain list without keys saves as an empty file, which loads successfully; the encrypted
  // counterpart in the next test does not.
  ValueList empty(Path("e.cfg"));
  ASSERT_TRUE(empty.Save(false, 0));
  EXPECT_EQ(Bytes("e.cfg"), "");
  EXPECT_TRUE(empty.Load(false, false));
  EXPECT_TRUE(empty.Keys().isEmpty());
}

TEST_F(ValueListTest, EncryptedListIsOwnerOnlyAndMachineBound) {
  ::setenv("PLAT_VOLUME_SERIAL", "123456", 1);
  // The folders sub/dir do not exist yet, so the save has to create them.
  ValueList list(Path("sub/dir/VaultsInfos.cfg"));
  list.Value(QStringLiteral("login")) = QStringLiteral("p=ss\nword");
  ASSERT_TRUE(list.Save(true, 3));
  const std::string bytes = Bytes("sub/dir/VaultsInfos.cfg");
  ASSERT_GE(bytes.size(), 8u);
  // The header is compared with an explicit length of 4; its last byte equals the 3 passed to
  // Save.
  EXPECT_EQ(bytes.substr(0, 4), std::string("KW\x06\x03", 4));
  // Decrypting gives the same escaped text a plain save would write, so encryption wraps the
  // format without changing it.
  EXPECT_EQ(DeCryptString(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())),
            QStringLiteral("login=p==ss\n\nword\n"));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/sub/dir/VaultsInfos.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ValueList back(Path("sub/dir/VaultsInfos.cfg"));
  ASSERT_TRUE(back.Load(true, false));
  EXPECT_EQ(back.Value(QStringLiteral("login")), QStringLiteral("p=ss\nword"));

  // Saving an empty list encrypted succeeds, but loading it back reports false, so callers cannot
  // take that false as proof of a missing file.
  ValueList none(Path("none.cfg"));
  ASSERT_TRUE(none.Save(true, 3));
  EXPECT_FALSE(none.Load(true, false));
}

TEST_F(ValueListTest, FailuresReportOrStaySilent) {
  QStringList lines;
  // Each log line is flattened to "level/category text", so one string comparison covers all
  // three.
  KWSetLogSink([&lines](int level, uint32_t category, uint32_t, const QString& text) {
    lines << QStringLiteral("%1/%2 %3").arg(level).arg(category).arg(text);
  });
  ValueList missing(Path("missing.cfg"));
  EXPECT_FALSE(missing.Load(false, false));
  EXPECT_TRUE(lines.isEmpty());

  // A folder standing at the list's own path makes opening for writing fail whatever the user's
  // rights are.
  QDir().mkpath(Path("folder"));
  ValueList folder(Path("folder"));
  folder.Value(QStringLiteral("a")) = QStringLiteral("b");
  EXPECT_FALSE(folder.Save(false, 0));
  EXPECT_EQ(lines, QStringList{QStringLiteral("2/1 ValueList ") + Path("folder") + QStringLiteral(" cannot open for writing")});
  // The sink holds a reference to the local `lines`, so it must be removed before the test
  // returns.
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
    // Each case gets its own faulty file system, so a fault armed for one cannot reach the next.
    nvtest::FaultyFileSystem files;
    c.arm(files);
    EXPECT_EQ(list.Save(false, 0), c.saved) << c.name;
    if (c.saved) {
      EXPECT_EQ(Bytes("f.cfg"), "key=value\n") << c.name;
    }
  }
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

namespace {

// A helper process saves the list over and over, each round with every value
// set to the round's number, and reports each finished save on a pipe; it is
// killed after a random number of saves, so at a random point of the next.
// Whatever is on disk then must be one whole round: every key, one number.
TEST_F(ValueListTest, KilledSaveLeavesTheOldOrTheNewList) {
  constexpr int kKeys = 3000;
  const QString path = Path("kill.cfg");
  {
    // Round 0 may kill the helper before its first save ends, so a complete list with the number 0
    // must already be on disk.
    ValueList first(path);
    for (int k = 0; k < kKeys; ++k) first.Set(QString::number(k), QStringLiteral("0"));
    ASSERT_TRUE(first.Save(true, 3));
  }
  // The fixed seed repeats the same save counts on every run; the exact moment of each kill still
  // varies.
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test framework: it loops until killed or leaves through
    // _exit, which skips the parent's exit handlers and buffered output.
    if (child == 0) {
      ::close(pipeFds[0]);
      ValueList list(path);
      for (int gen = 1;; ++gen) {
        for (int k = 0; k < kKeys; ++k) list.Set(QString::number(k), QString::number(gen));
        // Exit codes 3 and 4 tell a failed save from a failed report; both are normal exits, so
        // the WIFSIGNALED check below catches them.
        if (!list.Save(true, 3)) ::_exit(3);
        char c = 1;
        if (::write(pipeFds[1], &c, 1) != 1) ::_exit(4);
      }
    }
    ::close(pipeFds[1]);
    // Between 0 and 3 saves are awaited. With 2, the parent reads two bytes, so number 2 has
    // reached the disk and the child is at work on a later one.
    const int saves = static_cast<int>(random() % 4);
    for (int i = 0; i < saves; ++i) {
      char c;
      // The parent has closed its own write end, so a child that died early gives end of file here
      // instead of a read that blocks forever.
      ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round;

    ValueList reread(path);
    ASSERT_TRUE(reread.Load(true, false)) << "round " << round;
    const QStringList keys = reread.Keys();
    ASSERT_EQ(keys.size(), kKeys) << "round " << round;
    // Key "0" gives the number the others must share; a file mixing two saves would show, say, 2
    // here and 1 in a later key.
    const QString gen = reread.Get(QStringLiteral("0"));
    for (const QString& key : keys) ASSERT_EQ(reread.Get(key), gen) << "round " << round;
  }
}

TEST_F(ValueListTest, ValuesThatCannotComeBackWholeAreRecognised) {
  // "Name" with "=start" is written as "Name===start", the same line as key "Name=" with value
  // "start", and reading settles on the latter. So a key may end in '=' but a value may not begin
  // with one. A trailing carriage return is lost with the line ending.
  const struct {
    const char* key;
    const char* value;
    bool whole;
  } kCases[] = {
      {"Name", "plain", true},   {"Name", "a=b==c", true},  {"Name", "two\nlines", true},
      {"Name", "=start", false}, {"Name=", "v", true},     {"Name", "end\n", false},
      {"Name", "cr\r", false},
  };
  for (const auto& c : kCases) {
    const QString key = QString::fromUtf8(c.key), value = QString::fromUtf8(c.value);
    EXPECT_EQ(ValueList::RoundTrips(key, value), c.whole) << c.key << " " << c.value;
    if (!c.whole) continue;
    ValueList out(Path("rt.cfg"));
    out.Set(key, value);
    ASSERT_TRUE(out.Save(false, 0));
    ValueList in(Path("rt.cfg"));
    ASSERT_TRUE(in.Load(false, false));
    EXPECT_EQ(in.Get(key), value);
  }
}

// Readers and writers on several threads at once, as the log trimming and the
// connection poller read options while a reload replaces them.
TEST_F(ValueListTest, SharedListStaysWholeUnderConcurrentUse) {
  ValueList list;
  std::vector<std::thread> threads;
  // Threads 1 and 3 write, 0 and 2 read, and all four remove a key every 500 steps.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 5000; ++i) {
        // 7 and 300 share no factor, so every thread walks through all 300 keys, and a key can be
        // worked out again from the step stored as its value.
        const QString key = QString::number((i * 7 + t) % 300);
        if (t % 2) list.Set(key, QString::number(i));
        else (void)list.Get(key);
        if (i % 500 == 0) list.Remove(key);
        (void)list.Contains(key);
      }
    });
  for (auto& th : threads) th.join();
  // Each key is there once, and holds a value a writer set for that very key.
  const QStringList keys = list.Keys();
  EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
  for (const QString& key : keys) {
    bool isNumber = false;
    const int written = list.Get(key).toInt(&isNumber);
    // An empty value fails here too, so a key left without a written number would show.
    ASSERT_TRUE(isNumber) << key.toStdString() << "=" << list.Get(key).toStdString();
    // Thread 1 at step 10 writes "10" under key 71, and (10 * 7 + 1) % 300 gives 71 again. A value
    // that landed under another key matches neither writer's formula.
    EXPECT_TRUE(QString::number((written * 7 + 1) % 300) == key || QString::number((written * 7 + 3) % 300) == key)
        << key.toStdString() << "=" << written;
  }
}

}  // namespace
