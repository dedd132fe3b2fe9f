// An operation works on the descriptor paths a caller's files were checked
// through, while everything it logs names the caller's own paths: a person
// reading the log or a failed verb's line can tell which file it was.
#include "agent/mail/CallerFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "agent/foundation/KWLog.h"
#include "TheirLinks.h"
#include "platform/Utf.h"

namespace {

// The caller's names are shown from their exact bytes, as the program's
// lines show names (plat::Printable): a character that reorders the rest of
// the line (U+202E) as the octal digits of its bytes, a byte that is no UTF-8
// as an escape, never as U+FFFD, in the folder's part and the leaf's alike.
TEST(CallerFiles, LogLinesNameTheCallersPathNotTheDescriptors) {
  const QByteArray dir = QByteArray::fromStdString(nvtest::MakeTempDir("caller"));
  const QByteArray odd = dir + "/d\xff\xe2\x80\xae";
  ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
  nvtest::WriteFile(dir.toStdString() + "/in.eml", "x");
  nvtest::WriteFile(dir.toStdString() + "/a-file", "x");
  nvtest::WriteFile(odd.toStdString() + "/in\xfe.eml", "x");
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
      {odd + "/o\xfe\xe2\x80\xaet.lst", true},
      {odd + "/missing/o\xfet.lst", true},
      {odd + "/in\xfe.eml", false},
      {odd + "/missing\xfe.eml", false},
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
    const QString shown = QString::fromStdString(plat::Printable(c.path.toStdString()));
    EXPECT_EQ(lines[0].toStdString(), ("   -Error-cannot open " + shown + " (12)").toStdString());
    EXPECT_FALSE(lines[0].contains(QChar(0xfffd)) || lines[0].contains(QChar(0x202e)));
  }
  // Once the files are given back, lines are left as they are.
  lines.clear();
  KWLogError(QStringLiteral("/proc/self/fd/-1/x"));
  EXPECT_EQ(lines, QStringList{QStringLiteral("   -Error-/proc/self/fd/-1/x")});
  KWSetLogSink(previous);
}

// A list reached through a link at its name has its lock, index and journal
// beside the file the link leads to: the lines that name them name them
// there, while the list itself keeps the caller's name.
TEST(CallerFiles, LogLinesNameAListsFilesBesideTheFileItsLinkLeadsTo) {
  const QByteArray dir =
      QFile::encodeName(QFileInfo(QString::fromStdString(nvtest::MakeTempDir("caller"))).canonicalFilePath());
  nvtest::WriteFile(dir.toStdString() + "/g.lst", "");
  ASSERT_EQ(::symlink((dir + "/g.lst").constData(), (dir + "/x.lst").constData()), 0);
  QStringList lines;
  const KWLogSink previous = KWGetLogSink();
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& text) { lines << text; });
  {
    const mailverbs::CallerOutput out(dir + "/x.lst", true);
    const QString work = QFile::decodeName(out.WorkPath());
    for (const char* suffix : {"", ".lck", ".idx", ".idx.jnl"})
      KWLogError(QStringLiteral("cannot open ") + work + QLatin1String(suffix));
  }
  KWSetLogSink(previous);
  const QString named = QStringLiteral("   -Error-cannot open ") + QFile::decodeName(dir);
  EXPECT_EQ(lines, QStringList({named + "/x.lst", named + "/g.lst.lck", named + "/g.lst.idx", named + "/g.lst.idx.jnl"}));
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
  // Root's own links to its list and its folder, given a second name in
  // their folder (root may link anything; they may where the kernel's guard
  // is off).
  const std::string rootsList = at.rootOnly + "/w.lst", rootsLink = at.rootOnly + "/toW";
  ASSERT_TRUE(nvtest::WriteFile(rootsList, "root's list"));
  ASSERT_EQ(::symlink(rootsList.c_str(), rootsLink.c_str()), 0);
  ASSERT_EQ(::linkat(AT_FDCWD, rootsLink.c_str(), AT_FDCWD, (home + "/rootsTwice.lst").c_str(), 0), 0);
  ASSERT_EQ(::linkat(AT_FDCWD, at.rootsLink.c_str(), AT_FDCWD, (home + "/rootsFolder").c_str(), 0), 0);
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
           nvtest::WriteFile(home + "/plain.lst", "") &&
           // Absolute links whose way passes their link to root's folder, in
           // their folder or in a sticky one.
           ::symlink((at.planted + "/theirs").c_str(), (home + "/through.lst").c_str()) == 0 &&
           ::symlink((at.plantedSticky + "/theirs").c_str(), (home + "/throughSticky.lst").c_str()) == 0;
  }));
  // Each refusal says the one rule that refused it, after the name that stood
  // in the way, and what to do: a link in the words a reader of the name says.
  constexpr char kOutOfReach[] = "another user's link to a place that user could not reach and write";
  constexpr char kInOpenFolder[] = "another user's link in a folder others may write";
  constexpr char kSecondName[] = "a link with a second name in a folder others may write";
  const std::string reachedThrough = "is reached through a link that may not be followed (";
  const std::string advice = "): name the file itself, by a path through no such link";
  const struct {
    std::string path;
    bool list;
    bool refused;
    std::string why;  // how the refusal ends, from the name that refused it
  } kCases[] = {
      // a hard link to root's private file, under the name and at the ".idx"
      {home + "/hard.lst", true, true,
       "/hard.lst is a file with a second name in a folder others may write: it is not written into"},
      {home + "/hardIdx.lst", true, true,
       "/hardIdx.lst.idx is a file with a second name in a folder others may write: it is not written into"},
      // their link at the ".idx" to root's file
      {home + "/linkIdx.lst", true, true, "/linkIdx.lst.idx " + reachedThrough + kOutOfReach + advice},
      // their own file, in root's sticky folder, under the name and at the ".idx"
      {sticky + "/theirs.lst", true, true,
       "/theirs.lst is a file of another user's in a folder others may write: it is not written into"},
      {sticky + "/theirsIdx.lst", true, true,
       "/theirsIdx.lst.idx is a file of another user's in a folder others may write: it is not written into"},
      // their link there to their own file, for a list and for a file that is not one
      {sticky + "/toOwn.lst", true, true, "/toOwn.lst " + reachedThrough + kInOpenFolder + advice},
      {sticky + "/toOwn.eml", false, true, "/toOwn.eml " + reachedThrough + kInOpenFolder + advice},
      // root's own link, with a second name in their folder: as the file and on the way
      {home + "/rootsTwice.lst", true, true, "/rootsTwice.lst " + reachedThrough + kSecondName + advice},
      {home + "/rootsTwice.lst", false, true, "/rootsTwice.lst " + reachedThrough + kSecondName + advice},
      {home + "/rootsFolder/new.lst", true, true, "/rootsFolder/new.lst " + reachedThrough + kSecondName + advice},
      // their link to a file with two names
      {home + "/toTwice.lst", true, true,
       "/toTwice.lst is a link to a file with a second name in a folder others may write: it is not written into"},
      {home + "/fifo.lst", true, true, "/fifo.lst is not a regular file"},             // a FIFO under the name
      {home + "/fifoIdx.lst", true, true, "/fifoIdx.lst.idx is not a regular file"},   // a FIFO at the ".idx"
      {home + "/toFifo.lst", true, true, "/toFifo.lst is a link that leads to no regular file"},
      {home + "/toFifo.eml", false, true, "/toFifo.eml is a link that leads to no regular file"},
      // a relative link whose last part is a link of theirs to root's folder:
      // the rule of that link, as for an absolute one
      {home + "/relative.lst", true, true, "/relative.lst " + reachedThrough + kOutOfReach + advice},
      // a link whose way passes their link to root's folder: the rule of that link
      {home + "/through.lst", true, true, "/through.lst " + reachedThrough + kOutOfReach + advice},
      {home + "/throughSticky.lst", true, true, "/throughSticky.lst " + reachedThrough + kInOpenFolder + advice},
      // the caller's own path through their link, in their folder, in a sticky
      // one, and by ".." out of their folder
      {at.planted + "/new.lst", true, true, "/docs/new.lst " + reachedThrough + kOutOfReach + advice},
      {at.plantedSticky + "/new.lst", true, true, "/docs/new.lst " + reachedThrough + kInOpenFolder + advice},
      {at.theirOwn + "/../../rootOnly/new.lst", true, true,
       "/rootOnly/new.lst is reached through \"..\" after another user's link, into a folder not that user's: name "
       "the file itself, by a path through no such link"},
      {home + "/mine.lst", true, false, ""},            // their link to their own file
      {home + "/plain.lst", true, false, ""},           // their own file in their own folder
      {sticky + "/new.lst", true, false, ""},           // nothing there yet
      {at.rootOnly + "/secret", true, false, ""},       // root's own file in root's folder
  };
  for (const auto& c : kCases) {
    const mailverbs::CallerOutput out(QByteArray::fromStdString(c.path), c.list);
    EXPECT_EQ(out.Refused(), c.refused) << c.path;
    if (c.refused)
      EXPECT_TRUE(out.RefusedWhy().endsWith(QString::fromStdString(c.why))) << out.RefusedWhy().toStdString();
    else
      EXPECT_TRUE(out.RefusedWhy().isEmpty()) << out.RefusedWhy().toStdString();
  }
  // A file read is refused by the same rules, each said alone.
  for (const auto& [path, words] : {std::pair{at.planted + "/theirs", kOutOfReach},
                                    std::pair{at.plantedSticky + "/theirs", kInOpenFolder}}) {
    const mailverbs::CallerInput in(QByteArray::fromStdString(path));
    EXPECT_TRUE(in.Refused()) << path;
    EXPECT_EQ(in.RefusedWhy().toStdString(), path + " " + reachedThrough + words + advice);
  }
  EXPECT_EQ(nvtest::ReadFile(secret), "root's private");
  EXPECT_EQ(nvtest::ReadFile(theirsInRoot), "theirs");
}

}  // namespace
