// A verb's output is written in a staging folder of ours beside it: one that a
// killed verb left goes with the next verb writing there, and never one whose
// maker still lives or that is not ours.
#include "agent/mail/CallerFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"
#include "platform/UnnamedFile.h"

namespace {

QStringList Staging(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".kwverb-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A child that starts writing `path` and then either dies there (no clean-up
// of any kind) or waits, alive, until `release` is closed.
pid_t StartWriter(const QByteArray& path, bool dies, int release, int releaseEnd) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (releaseEnd >= 0) ::close(releaseEnd);
    auto* output = new mailverbs::CallerOutput(path);
    FILE* out = std::fopen(output->WorkPath().constData(), "w");
    if (out) std::fputs("part", out);
    if (out) std::fclose(out);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    if (!dies) (void)!::read(release, &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return pid;
}

TEST(CallerOutput, AStagingFolderAKilledVerbLeftGoesWithTheNextOneOnly) {
  const QString folder = QString::fromStdString(nvtest::MakeTempDir("staging"));
  const QByteArray out = QFile::encodeName(folder + "/out.lst");
  int release[2];
  ASSERT_EQ(::pipe(release), 0);

  // The live writer goes first: a later one must leave its folder alone.
  const pid_t alive = StartWriter(out, false, release[0], release[1]);
  ASSERT_GT(alive, 0);
  // However the test ends, the live writer is let go and reaped.
  struct Reap {
    pid_t pid;
    int release;
    ~Reap() {
      ::close(release);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } reap{alive, release[1]};
  ::close(release[0]);
  const QStringList first = Staging(folder);
  ASSERT_EQ(first.size(), 1);
  const QString live = first.first();

  const pid_t dead = StartWriter(out, true, -1, -1);
  ASSERT_GT(dead, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(dead, &status, 0), dead);
  const QStringList both = Staging(folder);
  ASSERT_EQ(both.size(), 2);
  QString left;
  for (const QString& name : both)
    if (name != live) left = name;

  // A dead maker's name on a folder that is not ours, or not closed, stays.
  const QString foreign = QString(".kwverb-%1-1-1").arg(dead);
  ASSERT_TRUE(QDir(folder).mkdir(foreign));
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(folder + "/" + foreign).constData(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ASSERT_EQ(::chmod(QFile::encodeName(folder + "/" + foreign).constData(), 0755), 0);

  {
    mailverbs::CallerOutput next(out);
    ASSERT_FALSE(next.Refused());
    FILE* f = std::fopen(next.WorkPath().constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("whole", f);
    std::fclose(f);
    ASSERT_TRUE(next.Place());
  }
  const QStringList after = Staging(folder);
  EXPECT_FALSE(after.contains(left));
  EXPECT_TRUE(after.contains(live));
  EXPECT_TRUE(after.contains(foreign));
  EXPECT_EQ(nvtest::ReadFile(out.toStdString()), "whole");

  EXPECT_FALSE(plat::UnnamedFile::MakerGone(live.toStdString(), ".kwverb-"));
  EXPECT_TRUE(plat::UnnamedFile::MakerGone(left.toStdString(), ".kwverb-"));
  EXPECT_FALSE(plat::UnnamedFile::MakerGone(plat::UnnamedFile::MakerName(".kwverb-"), ".kwverb-"));
  EXPECT_FALSE(plat::UnnamedFile::MakerGone(".kwverb-x", ".kwverb-"));
}

}  // namespace
