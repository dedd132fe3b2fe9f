// An operation works on the descriptor paths a caller's files were checked
// through, while everything it logs names the caller's own paths: a person
// reading the log or a failed verb's line can tell which file it was.
#include "agent/mail/CallerFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "agent/foundation/KWLog.h"
#include "TheirLinks.h"

namespace {

TEST(CallerFiles, LogLinesNameTheCallersPathNotTheDescriptors) {
  const QByteArray dir = QByteArray::fromStdString(nvtest::MakeTempDir("caller"));
  nvtest::WriteFile(dir.toStdString() + "/in.eml", "x");
  nvtest::WriteFile(dir.toStdString() + "/a-file", "x");
  QStringList lines;
  const KWLogSink previous = KWGetLogSink();
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& text) { lines << text; });
  const struct {
    QByteArray path;
    bool output;
  } kCases[] = {
      {dir + "/out.lst", true},          // a folder found
      {dir + "/a-file/out.lst", true},   // a folder that cannot be
      {dir + "/in.eml", false},          // a file read
      {dir + "/missing.eml", false},     // a file that is not there
  };
  for (const auto& c : kCases) {
    lines.clear();
    {
      std::optional<mailverbs::CallerOutput> out;
      std::optional<mailverbs::CallerInput> in;
      if (c.output) out.emplace(c.path, true);
      else in.emplace(c.path);
      const QByteArray work = c.output ? out->WorkPath() : in->WorkPath();
      ASSERT_TRUE(work.startsWith("/proc/self/fd/")) << work.constData();
      KWLogError(QStringLiteral("cannot open ") + QFile::decodeName(work) + QStringLiteral(" (12)"));
    }
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("   -Error-cannot open ") + QFile::decodeName(c.path) + QStringLiteral(" (12)"));
  }
  // Once the files are given back, lines are left as they are.
  lines.clear();
  KWLogError(QStringLiteral("/proc/self/fd/-1/x"));
  EXPECT_EQ(lines, QStringList{QStringLiteral("   -Error-/proc/self/fd/-1/x")});
  KWSetLogSink(previous);
}

// What stands under an output's names decides whether root may write there.
// In a folder another user may write (theirs, or one all may write), a list is
// written in place only into a file of root's or the folder owner's with one
// name, and a link there is followed only when it is root's or the folder
// owner's, whatever the kernel's own protections say; no FIFO, socket or
// device is taken for a file, under the name or at the end of a link.
TEST(CallerFiles, AnOutputIsRefusedWhereItsNameMayCarryRootsWritesElsewhere) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const std::string secret = at.rootOnly + "/secret";
  ASSERT_TRUE(nvtest::WriteFile(secret, "root's private"));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // A file of theirs inside root's private folder: theirs to be written, but
  // reached only through a link root may not follow.
  const std::string theirsInRoot = at.rootOnly + "/theirs";
  ASSERT_TRUE(nvtest::WriteFile(theirsInRoot, "theirs"));
  ASSERT_EQ(::chown(theirsInRoot.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  const std::string home = at.home, sticky = at.sticky, own = at.own;
  auto hardLink = [&](const std::string& at) { return ::link(secret.c_str(), at.c_str()) == 0; };
  ASSERT_TRUE(hardLink(home + "/hard.lst") && hardLink(home + "/hardIdx.lst.idx"));
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return nvtest::WriteFile(own + "/file", "") && ::chmod((own + "/file").c_str(), 0666) == 0 &&
           nvtest::WriteFile(sticky + "/theirs.lst", "") && ::chmod((sticky + "/theirs.lst").c_str(), 0666) == 0 &&
           nvtest::WriteFile(sticky + "/theirsIdx.lst.idx", "") &&
           ::symlink((own + "/file").c_str(), (sticky + "/toOwn.lst").c_str()) == 0 &&
           ::symlink((own + "/file").c_str(), (sticky + "/toOwn.eml").c_str()) == 0 &&
           nvtest::WriteFile(own + "/twice", "") && ::link((own + "/twice").c_str(), (own + "/again").c_str()) == 0 &&
           ::symlink((own + "/twice").c_str(), (home + "/toTwice.lst").c_str()) == 0 &&
           ::symlink(secret.c_str(), (home + "/linkIdx.lst.idx").c_str()) == 0 &&
           ::mkfifo((home + "/fifo.lst").c_str(), 0666) == 0 && ::mkfifo((home + "/fifoIdx.lst.idx").c_str(), 0666) == 0 &&
           ::mkfifo((own + "/fifo").c_str(), 0666) == 0 &&
           ::symlink((own + "/fifo").c_str(), (home + "/toFifo.lst").c_str()) == 0 &&
           ::symlink((own + "/fifo").c_str(), (home + "/toFifo.eml").c_str()) == 0 &&
           // A relative link whose last part is itself a link, through a link
           // of theirs into root's folder that root may not follow.
           ::symlink((at.planted + "/theirs").c_str(), (own + "/last").c_str()) == 0 &&
           ::symlink("own/last", (home + "/relative.lst").c_str()) == 0 &&
           ::symlink((own + "/file").c_str(), (home + "/mine.lst").c_str()) == 0 &&
           nvtest::WriteFile(home + "/plain.lst", "");
  }));
  const struct {
    std::string path;
    bool list;
    bool refused;
  } kCases[] = {
      {home + "/hard.lst", true, true},             // a hard link to root's private file
      {home + "/hardIdx.lst", true, true},          // the same at the ".idx"
      {home + "/linkIdx.lst", true, true},          // their link at the ".idx" to root's file
      {sticky + "/theirs.lst", true, true},         // their own file, in root's sticky folder
      {sticky + "/theirsIdx.lst", true, true},      // the same at the ".idx"
      {sticky + "/toOwn.lst", true, true},          // their link there to their own file
      {sticky + "/toOwn.eml", false, true},         // the same for a file that is not a list
      {home + "/toTwice.lst", true, true},          // their link to a file with two names
      {home + "/fifo.lst", true, true},             // a FIFO under the name
      {home + "/fifoIdx.lst", true, true},          // a FIFO at the ".idx"
      {home + "/toFifo.lst", true, true},           // a link to a FIFO
      {home + "/toFifo.eml", false, true},          // the same for a file that is not a list
      {home + "/relative.lst", true, true},         // a relative link's last part a link
      {home + "/mine.lst", true, false},            // their link to their own file
      {home + "/plain.lst", true, false},           // their own file in their own folder
      {sticky + "/new.lst", true, false},           // nothing there yet
      {at.rootOnly + "/secret", true, false},       // root's own file in root's folder
  };
  for (const auto& c : kCases) {
    const mailverbs::CallerOutput out(QByteArray::fromStdString(c.path), c.list);
    EXPECT_EQ(out.Refused(), c.refused) << c.path;
  }
  EXPECT_EQ(nvtest::ReadFile(secret), "root's private");
  EXPECT_EQ(nvtest::ReadFile(theirsInRoot), "theirs");
}

}  // namespace
