/*
 * Compares the CRC-32 helpers and the file tool with zlib and with fixed result texts. A checksum
 * is "$" and eight uppercase hex digits, "0" stands for a path that gives no file, and a null text
 * for a read that was stopped or refused. CrcOfFile reads in blocks of 65536 bytes and, when its
 * second argument is true, reports to the receiver set beforehand. A stop request outlasts the
 * call it ends, so a tool is usable again after ResetStop.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <atomic>
#include <thread>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/commands/C_KWToolCRC.h"
#include "agent/foundation/KWLog.h"

namespace {

// "123456789" is the customary check input of CRC-32, with the known result CBF43926. The empty
// text shows that a zero checksum keeps all eight digits.
TEST(C_KWToolCRC, StringChecksums) {
  EXPECT_EQ(CrcOfString("123456789"), QStringLiteral("$CBF43926"));
  EXPECT_EQ(CrcOfString(""), QStringLiteral("$00000000"));
  // Latin-1 bytes, not UTF-8: "é" is the one byte E9.
  const unsigned char e9 = 0xE9;
  const uLong expected = crc32(0, &e9, 1);
  EXPECT_EQ(CrcOfString(QString::fromUtf8("é")),
            QStringLiteral("$%1").arg(expected, 8, 16, QLatin1Char('0')).toUpper());
}

// Eight neighbouring offsets cover every position within an 8-byte word. The length step of 13
// shares no factor with 8, so the lengths also run through all the remainders a word-wise loop can
// leave over.
TEST(C_KWToolCRC, FoldMatchesZlibOnEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<unsigned char> data(300);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; len + offset <= data.size(); len += 13) {
      // CrcFold works on the bare register: the caller passes the starting ones and inverts the
      // result. zlib's crc32 does both itself, hence the plain 0 on its side.
      const uint32_t ours = CrcFold(0xFFFFFFFFu, data.data() + offset, len) ^ 0xFFFFFFFFu;
      EXPECT_EQ(ours, crc32(0, data.data() + offset, static_cast<uInt>(len))) << offset << " " << len;
    }
  }
}

TEST(C_KWToolCRC, FileChecksums) {
  const std::string dir = nvtest::MakeTempDir("crc");
  // One byte more than a 65536-byte block, so the last read carries a single byte and the checksum
  // has to continue across blocks.
  std::string content(65537, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  const std::string path = dir + "/big.bin";
  ASSERT_TRUE(nvtest::WriteFile(path, content));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/empty.bin", ""));
  const uLong expected =
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));

  C_KWToolCRC tool;
  EXPECT_EQ(tool.CrcOfFile(QString::fromStdString(path), true, false),
            QStringLiteral("$%1").arg(expected, 8, 16, QLatin1Char('0')).toUpper());
  EXPECT_EQ(tool.CrcOfFile(QString::fromStdString(dir + "/empty.bin"), false, false),
            QStringLiteral("$00000000"));
  // "0" without the dollar sign tells a missing file from an empty one, which has the real
  // checksum $00000000.
  EXPECT_EQ(tool.CrcOfFile(QString::fromStdString(dir + "/missing"), false, false),
            QStringLiteral("0"));
  // A folder is no file; doubled slashes still find the file.
  EXPECT_EQ(tool.CrcOfFile(QString::fromStdString(dir), false, false), QStringLiteral("0"));
  EXPECT_EQ(tool.CrcOfFile(QString::fromStdString(dir + "//empty.bin"), false, false),
            QStringLiteral("$00000000"));

  // Stopped before the first block: a null text, not "0".
  tool.Stop();
  const QString stopped = tool.CrcOfFile(QString::fromStdString(path), false, false);
  EXPECT_TRUE(stopped.isNull());
  tool.ResetStop();
  EXPECT_FALSE(tool.IsCancelled());
}

// Keeps what every progress message said.
struct ProgressLog : I_KWCommandReceive {
  // Pairs of bytes done and bytes total, in order of arrival.
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  bool Receive(const I_KWCommand* message) override {
    uint64_t done = 0, total = 0;
    EXPECT_EQ(message->GetCommandID(), 10001u);
    EXPECT_EQ(message->GetFieldCount(), 2u);
    EXPECT_TRUE(message->GetULong64(0, done));
    EXPECT_TRUE(message->GetULong64(1, total));
    seen.emplace_back(done, total);
    return true;
  }
};

TEST(C_KWToolCRC, ProgressPerBlock) {
  const std::string path = nvtest::MakeTempDir("crc") + "/p.bin";
  ASSERT_TRUE(nvtest::WriteFile(path, std::string(65537, 'p')));
  ProgressLog log;
  C_KWToolCRC tool;
  tool.SetReceiver(&log);
  EXPECT_FALSE(tool.CrcOfFile(QString::fromStdString(path), true, false).isEmpty());
  using P = std::pair<uint64_t, uint64_t>;
  // The first message comes after the full block, the second after the one remaining byte, where
  // done equals total.
  EXPECT_EQ(log.seen, (std::vector<P>{P{65536, 65537}, P{65537, 65537}}));
  log.seen.clear();
  tool.CrcOfFile(QString::fromStdString(path), false, false);
  EXPECT_TRUE(log.seen.empty());
}

TEST(C_KWToolCRC, StopFromAnotherThreadWhileSlowedDown) {
  const std::string dir = nvtest::MakeTempDir("crc");
  const std::string path = dir + "/slow.bin";
  // 250 slowed-down blocks: some ten seconds of reading, ended by the stop.
  ASSERT_TRUE(nvtest::WriteFile(path, std::string(65536 * 250, 'x')));
  struct FirstBlock : I_KWCommandReceive {
    // Atomic because the reading thread counts while the stopper thread polls.
    std::atomic<int> blocks{0};
    bool Receive(const I_KWCommand*) override {
      ++blocks;
      return true;
    }
  } progress;
  C_KWToolCRC tool;
  tool.SetReceiver(&progress);
  // Stopped once the reading is under way.
  std::thread stopper([&] {
    // Waiting for the first block makes the stop land in the middle of the read; an earlier one
    // would only repeat the case of a tool stopped beforehand.
    EXPECT_TRUE(nvtest::WaitFor([&] { return progress.blocks.load() > 0; }));
    tool.Stop();
  });
  EXPECT_TRUE(tool.CrcOfFile(QString::fromStdString(path), true, true).isNull());
  // The stopper refers to locals of this test, so it has to be joined before they go out of scope.
  stopper.join();
  EXPECT_LT(progress.blocks.load(), 250);
}

TEST(C_KWToolCRC, UnreadableFileIsLogged) {
  // A folder every user can walk into (the test's own folders are closed), so
  // that only the file's bytes are refused.
  const char* tmp = std::getenv("TMPDIR");
  std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/kwcrc-XXXXXX";
  // mkdtemp replaces the X characters in place and creates the folder with mode 0700, which is why
  // the chmod follows.
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::string folder = made;
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // A failed ASSERT returns from the test at once; the destructor removes the folder on that path
  // too.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{folder};
  const std::string path = std::string(folder) + "/locked.bin";
  ASSERT_TRUE(nvtest::WriteFile(path, "abc"));
  QFile::setPermissions(QString::fromStdString(path), QFileDevice::Permissions());
  const QString expected = QStringLiteral("   -Error-Impossible d'ouvrir ") + QString::fromStdString(path) +
                           " en lecture pour calcul CRC32";
  // Answers with a bool instead of using expectations because it may run in the helper process,
  // whose verdict comes back through Ok().
  auto attempt = [&] {
    QStringList lines;
    KWSetLogSink([&](int, uint32_t, uint32_t, const QString& t) { lines.append(t); });
    C_KWToolCRC tool;
    const bool refused = tool.CrcOfFile(QString::fromStdString(path), false, false).isNull();
    // The sink refers to the local list, so it is taken out before the lambda returns.
    KWSetLogSink({});
    return refused && lines.size() == 1 && lines[0] == expected;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(attempt());
    return;
  }
  // Root reads every file: the refusal is seen by another user, without the
  // capabilities the helper process keeps across its change of user.
  nvtest::OtherUserProcess other([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // Clearing the effective sets is enough, as the kernel checks those on file access. Version 3
    // of the interface splits the 64 bits over two elements.
    data[0].effective = data[1].effective = 0;
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    return attempt();
  });
  EXPECT_TRUE(other.Ok());
}

}  // namespace
