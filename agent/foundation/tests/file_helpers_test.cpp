#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <utility>

#include "test/support/FaultyFileSystem.h"
#include "PlainUser.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "platform/FileAttributes.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString MakeFile(const QString& path, const QByteArray& content = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(content);
  return path;
}

}  // namespace

TEST(FileHelpers, KindTestsTellFilesFromFolders) {
  QString dir = Q(nvtest::MakeTempDir("kind"));
  QString file = MakeFile(dir + "/a.txt");
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(dir + "//a.txt"));  // doubled separators fold
  EXPECT_TRUE(IsFile(file));
  EXPECT_FALSE(FileExists(dir));
  EXPECT_FALSE(IsFile(dir));
  EXPECT_TRUE(DirExists(dir));
  EXPECT_TRUE(IsDirectory(dir));
  EXPECT_FALSE(DirExists(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_FALSE(DirExists(""));
  EXPECT_FALSE(FileExists(dir + "/missing"));
  uint64_t size = 7;
  EXPECT_TRUE(FileSize(file, size));
  EXPECT_EQ(size, 1u);
  EXPECT_FALSE(FileSize(dir + "/missing", size));
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(MakePath(dir + "/x/y/z"));
  EXPECT_TRUE(DirExists(dir + "/x/y/z"));
}

TEST(FileHelpers, TimesAsText) {
  QString dir = Q(nvtest::MakeTempDir("time"));
  QString file = MakeFile(dir + "/t");
  QString text = "junk";
  EXPECT_FALSE(GetFileModifiedText(dir + "/missing", text));
  EXPECT_TRUE(text.isEmpty());
  EXPECT_TRUE(GetFileModifiedText(file, text));
  EXPECT_EQ(text.size(), 19);
  EXPECT_TRUE(GetFileCreatedText(file, text));
  EXPECT_EQ(text.size(), 19);

  // Two hours ahead of UTC: 07:08:09 local is 05:08:09 UTC.
  ::setenv("TZ", "XST-2", 1);
  ::tzset();
  struct stat before {};
  ::stat(file.toUtf8().constData(), &before);
  ASSERT_TRUE(SetFileTimeFromText(file, "2010-05-06 07:08:09"));
  struct stat after {};
  ::stat(file.toUtf8().constData(), &after);
  EXPECT_EQ(after.st_mtime,
            QDateTime(QDate(2010, 5, 6), QTime(5, 8, 9), Qt::UTC).toSecsSinceEpoch());
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_TRUE(GetFileModifiedText(file, text));
  EXPECT_EQ(text, "2010-05-06 07:08:09");
  EXPECT_FALSE(SetFileTimeFromText(file, "not a date"));
  EXPECT_FALSE(SetFileTimeFromText(dir + "/missing", "2010-05-06 07:08:09"));
}

TEST(FileHelpers, AttributesAreAddedNeverCleared) {
  QString dir = Q(nvtest::MakeTempDir("attr"));
  QString file = MakeFile(dir + "/f");
  EXPECT_FALSE(HasHiddenAttribute(file));
  EXPECT_TRUE(IsWritableFile(file));
  ASSERT_TRUE(SetFileAttributesHidden(file, true, false, false));
  EXPECT_TRUE(HasHiddenAttribute(file));
  EXPECT_FALSE(HasSystemAttribute(file));
  ASSERT_TRUE(SetFileAttributesHidden(file, false, true, true));
  EXPECT_TRUE(HasHiddenAttribute(file));
  EXPECT_TRUE(HasSystemAttribute(file));
  EXPECT_TRUE(HasReadOnlyAttribute(file));
  EXPECT_FALSE(SetFileAttributesHidden(dir + "/missing", true, true, true));
  EXPECT_FALSE(HasHiddenAttribute(dir + "/missing"));
  EXPECT_FALSE(IsWritableFile(dir));  // a folder fails at the open
  EXPECT_TRUE(HasHiddenAttribute(MakeFile(dir + "/.dot")));
}

TEST(FileHelpers, DelFileRemovesReadOnlyFilesAndLogsEachDeletion) {
  QStringList lines;
  // Deletion lines carry tag 1, which the report keeps apart.
  KWSetLogSink([&](int level, uint32_t category, uint32_t tag, const QString& text) {
    if (level == 5 && category == 64 && tag == 1) lines << text;
  });
  QString dir = Q(nvtest::MakeTempDir("del"));
  QString file = MakeFile(dir + "/ro");
  // Read-only, and its folder too, so the first attempt fails as on Windows.
  ASSERT_TRUE(SetFileAttributesHidden(file, false, false, true));
  EXPECT_TRUE(DelFile(file));
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_FALSE(DelFile(dir + "/missing"));
  KWSetLogSink(nullptr);
  EXPECT_EQ(lines, (QStringList{"NV > DelFile " + file, "NV > DelFile " + dir + "/missing"}));
}

TEST(FileHelpers, FailedDeletionOpensTheEntryToNobodyElse) {
  // A folder with content cannot be removed as a file: both attempts fail,
  // and what the retry changed must not let other users write into it.
  QString dir = Q(nvtest::MakeTempDir("delfail"));
  QString busy = dir + "/busy";
  MakeFile(busy + "/inside");
  ASSERT_TRUE(QFile::setPermissions(busy, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
  EXPECT_FALSE(DelFile(busy));
  struct stat st {};
  ASSERT_EQ(::stat(busy.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0744u);
}

TEST(FileHelpers, ReplaceFileKeepsTheOldContentWhenTheWriteFails) {
  QString dir = Q(nvtest::MakeTempDir("replace"));
  QString file = MakeFile(dir + "/values", "old");
  {
    nvtest::FaultyFileSystem faults;
    faults.DiskFullAt(1);
    EXPECT_FALSE(KWReplaceFile(file, QByteArray(10000, 'n'), false));
  }
  {
    nvtest::FaultyFileSystem faults;
    faults.ShortWrite(1);
    faults.FailWrite(2, ENOSPC);
    EXPECT_FALSE(KWReplaceFile(file, QByteArray(10000, 'n'), false));
  }
  {
    nvtest::FaultyFileSystem faults;
    faults.FailFsync();
    EXPECT_FALSE(KWReplaceFile(file, "new", false));
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("old"));
  EXPECT_FALSE(QFile::exists(file + ".new"));
  EXPECT_TRUE(KWReplaceFile(file, "new", true));
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("new"));
  struct stat st {};
  ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileHelpers, ReplaceFileWritesNothingThroughALinkPlantedBesideIt) {
  QString dir = Q(nvtest::MakeTempDir("replacelink"));
  QString victim = MakeFile(dir + "/victim", "untouched");
  QString file = dir + "/values";
  ASSERT_EQ(::symlink("victim", (file + ".new").toLocal8Bit().constData()), 0);
  EXPECT_TRUE(KWReplaceFile(file, "new", false));
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), QByteArray("untouched"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("new"));
  struct stat st {};
  ASSERT_EQ(::lstat(file.toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(QFileInfo::exists(file + ".new"));
}

// An output file under a name another user planted in their folder: a link
// to a root file is not written through (nor is that file's mode changed),
// and a FIFO is refused at once rather than waited on.
TEST(FileHelpers, AnOutputFileOpensOnlyAPlainFileOfItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  ::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0755);
  const std::string theirs = nvtest::MakeTempDir("theirs"), roots = nvtest::MakeTempDir("roots");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string victim = roots + "/secret";
  ASSERT_TRUE(nvtest::WriteFile(victim, "root's own bytes"));
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  {
    nvtest::OtherUserProcess planter([&] {
      return nvtest::DropCapabilities() && ::symlink(victim.c_str(), (theirs + "/link").c_str()) == 0 &&
             ::mkfifo((theirs + "/fifo").c_str(), 0666) == 0;
    });
    ASSERT_TRUE(planter.Ok());
  }
  auto opened = std::async(std::launch::async, [&] {
    bool any = false;
    for (const char* name : {"/link", "/fifo"}) {
      KWOutFile out;
      any = out.Open(Q(theirs + name), true) || any;
    }
    return any;
  });
  // An open stalled on the FIFO is let go by a writer after a generous bound.
  const bool ended = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  while (opened.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open((theirs + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(ended) << "the open waited on the FIFO";
  EXPECT_FALSE(opened.get());
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(nvtest::ReadFile(victim), "root's own bytes");
}

TEST(FileHelpers, FolderDeletions) {
  QString dir = Q(nvtest::MakeTempDir("folders"));
  MakeFile(dir + "/a");
  MakeFile(dir + "/.hidden");
  QString sys = MakeFile(dir + "/sys");
  SetFileAttributesHidden(sys, true, true, true);
  MakeFile(dir + "/sub/deep");
  EXPECT_TRUE(DeleteFolderFiles(dir));
  EXPECT_EQ(
      QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
      QStringList{"sub"});
  EXPECT_TRUE(QFile::exists(dir + "/sub/deep"));

  // A link inside the tree is removed, not followed.
  QString outside = Q(nvtest::MakeTempDir("outside"));
  MakeFile(outside + "/keep");
  ASSERT_TRUE(QFile::link(outside, dir + "/sub/link"));
  MakeFile(dir + "/sub/ro");
  SetFileAttributesHidden(dir + "/sub/ro", false, false, true);
  EXPECT_TRUE(DeleteFolderTree(dir + "/./"));
  EXPECT_TRUE(DeleteFolderTree(dir));
  EXPECT_FALSE(QDir(dir).exists());
  EXPECT_TRUE(QFile::exists(outside + "/keep"));
  EXPECT_TRUE(DeleteFolderTree(""));
  EXPECT_TRUE(DeleteFolderTree(dir + "/never"));
  EXPECT_TRUE(DeleteFolderFiles(dir + "/never"));
}

TEST(FileHelpers, ProbesCopiesAndTextFiles) {
  QString dir = Q(nvtest::MakeTempDir("misc"));
  EXPECT_TRUE(IsFolderWritable(dir));
  EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
  EXPECT_FALSE(IsFolderWritable(dir + "/missing"));

  QString file = MakeFile(dir + "/src", "abc");
  EXPECT_TRUE(CopyOneFile(file, dir + "/copy"));
  EXPECT_FALSE(CopyOneFile(file, dir + "/copy"));  // the target exists
  EXPECT_TRUE(RenameFile(dir + "/copy", dir + "/renamed"));
  EXPECT_EQ(QString::fromStdString(nvtest::ReadFile((dir + "/renamed").toStdString())), "abc");

  EXPECT_TRUE(WriteTextFile("one\ntwo", dir + "/new/folder/text.txt"));
  EXPECT_EQ(nvtest::ReadFile((dir + "/new/folder/text.txt").toStdString()), "one\r\ntwo");
  EXPECT_EQ(FileVersionString(file), "");
  EXPECT_EQ(FileVersionString(dir + "/missing"), "");

  AppendDebugTrace("abc");
  EXPECT_EQ(nvtest::ReadFile(nvtest::PlatRoot() + "/ProgramData/kwdebug.txt"),
            std::string());  // no folder: silent
  QDir().mkpath(QString::fromStdString(nvtest::PlatRoot() + "/ProgramData"));
  AppendDebugTrace("abc");
  EXPECT_EQ(nvtest::ReadFile(nvtest::PlatRoot() + "/ProgramData/kwdebug.txt"), "abc\n\r");
}

TEST(LogLines, UserInformationOfEveryAddressIsMasked) {
  QStringList lines;
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& text) { lines << text; });
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"HttpProxy = http://ann:s3cret@proxy.lan:8080/x", "HttpProxy = http://***@proxy.lan:8080/x"},
      {"a = ftp://ann@h and https://b:c@d?q=e@f", "a = ftp://***@h and https://***@d?q=e@f"},
      {"mail ann@example.org, http://host/p@q", "mail ann@example.org, http://host/p@q"},
      {"odd = http://u:p@@h", "odd = http://***@h"},
  };
  for (const auto& c : kCases) KWLog(2, 1, 0, QString::fromUtf8(c.in));
  KWSetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i], QString::fromUtf8(kCases[i].out));
}

// The file beside a destination takes its name through the file interface and
// the folder is flushed after: a failed flush fails the naming, which a
// restore then reports.
TEST(FileHelpers, ABesideFileIsNamedThenItsFolderFlushedAndAFailedFlushFails) {
  QString dir = Q(nvtest::MakeTempDir("beside"));
  for (bool failFlush : {false, true}) {
    SCOPED_TRACE(failFlush ? "the folder flush fails" : "the folder flush succeeds");
    const QString destination = dir + (failFlush ? "/failed" : "/named");
    nvtest::FaultyFileSystem faults;
    if (failFlush) faults.FailFolderSync();
    KWBesideFile beside;
    ASSERT_TRUE(beside.Create(destination));
    ASSERT_TRUE(plat::WriteAll(beside.Descriptor(), "restored", 8));
    EXPECT_EQ(beside.Commit(true), !failFlush);
    const std::vector<std::string> journal = faults.Journal();
    const auto renamed = std::find_if(journal.begin(), journal.end(),
                                      [](const std::string& e) { return e.rfind("rename ", 0) == 0; });
    ASSERT_NE(renamed, journal.end());
    EXPECT_NE(renamed->find(destination.toStdString()), std::string::npos) << *renamed;
    ASSERT_NE(renamed + 1, journal.end());
    EXPECT_EQ(*(renamed + 1), "syncfolder " + dir.toStdString());
  }
}

namespace {

constexpr uid_t kNobody = 65534;

// A folder of the other user's, reachable by them.
std::string TheirFolder(const std::string& hint) {
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  ::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0755);
  const std::string folder = nvtest::MakeTempDir(hint);
  if (::chown(folder.c_str(), kNobody, kNobody) != 0) return std::string();
  return folder;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The other user renames a file of theirs over the part file before it is
// named: the destination keeps its bytes and their file stays theirs.
TEST(FileHelpers, ABesideFileIsNotNamedOnceItsPartNameLeadsToAnotherFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const std::string theirs = TheirFolder("theirs");
  ASSERT_FALSE(theirs.empty());
  const std::string destination = theirs + "/doc";
  ASSERT_TRUE(nvtest::WriteFile(destination, "old bytes"));
  KWBesideFile beside;
  ASSERT_TRUE(beside.Create(Q(destination)));
  ASSERT_TRUE(plat::WriteAll(beside.Descriptor(), "restored", 8));
  {
    nvtest::OtherUserProcess swapper([&] {
      const std::string spare = theirs + "/spare";
      return nvtest::DropCapabilities() && nvtest::WriteFile(spare, "theirs") &&
             ::rename(spare.c_str(), (destination + ".part0").c_str()) == 0;
    });
    ASSERT_TRUE(swapper.Ok());
  }
  EXPECT_FALSE(beside.Commit(true));
  EXPECT_EQ(nvtest::ReadFile(destination), "old bytes");
  EXPECT_EQ(nvtest::ReadFile(destination + ".part0"), "theirs");
}

// The other user moves the destination's folder away after it was pinned,
// leaving nothing, or a link to a folder of theirs, in its place: neither the
// file beside nor a file moved in is named, in the folder moved away or
// through the link.
TEST(FileHelpers, NothingIsNamedInAFolderMovedAwayAfterItWasPinned) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const std::string theirs = TheirFolder("theirs"), roots = nvtest::MakeTempDir("roots");
  ASSERT_FALSE(theirs.empty());
  const std::string folder = theirs + "/sub", moved = theirs + "/moved", other = theirs + "/other";
  for (const bool moveIn : {false, true})
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(std::string(moveIn ? "MoveInto" : "Commit") + (linked ? ", a link in its place" : ""));
      for (const std::string& f : {folder, other}) {
        ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
        ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
      }
      const std::string from = roots + "/downloaded";
      ASSERT_TRUE(nvtest::WriteFile(from, "downloaded"));
      KWBesideFile beside;
      if (moveIn) {
        ASSERT_TRUE(beside.Pin(Q(folder + "/doc")));
      } else {
        ASSERT_TRUE(beside.Create(Q(folder + "/doc")));
      }
      {
        nvtest::OtherUserProcess swapper([&] {
          return nvtest::DropCapabilities() && ::rename(folder.c_str(), moved.c_str()) == 0 &&
                 (!linked || ::symlink(other.c_str(), folder.c_str()) == 0);
        });
        ASSERT_TRUE(swapper.Ok());
      }
      EXPECT_FALSE(moveIn ? beside.MoveInto(Q(from)) : beside.Commit(false));
      EXPECT_FALSE(Exists(moved + "/doc"));
      EXPECT_FALSE(Exists(other + "/doc"));
      EXPECT_TRUE(Exists(from));
      ::unlink(from.c_str());
      ::unlink(folder.c_str());
      ASSERT_TRUE(QDir(Q(moved)).removeRecursively() && QDir(Q(other)).removeRecursively());
    }
}

// What a pinned folder holds under the destination's part names: only plain
// owner-only files of ours that no live restore holds locked are leftovers of
// restores that are gone, and only those are removed.
TEST(FileHelpers, PinningAFolderClearsOnlyThePartFilesDeadRestoresLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as a second user";
  const std::string dir = nvtest::MakeTempDir("parts"), roots = nvtest::MakeTempDir("roots");
  const std::string target = roots + "/target";
  ASSERT_TRUE(nvtest::WriteFile(target, "root's own bytes"));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  auto plainFile = [&](const std::string& name, mode_t mode) {
    const std::string path = dir + "/" + name;
    return nvtest::WriteFile(path, "partial") && ::chmod(path.c_str(), mode) == 0;
  };
  int held = -1;
  const struct {
    const char* name;
    bool removed;
    std::function<bool()> make;
  } rows[] = {
      {"doc.part0", true, [&] { return plainFile("doc.part0", 0600); }},
      {"doc.part1", false,
       [&] {
         // Held as a live restore holds its own.
         held = plainFile("doc.part1", 0600) ? ::open((dir + "/doc.part1").c_str(), O_RDONLY | O_CLOEXEC) : -1;
         return held >= 0 && ::flock(held, LOCK_EX) == 0;
       }},
      {"doc.part2", false,
       [&] { return plainFile("doc.part2", 0600) && ::chown((dir + "/doc.part2").c_str(), kNobody, kNobody) == 0; }},
      {"doc.part3", false, [&] { return plainFile("doc.part3", 0644); }},
      {"doc.part4", false, [&] { return ::symlink(target.c_str(), (dir + "/doc.part4").c_str()) == 0; }},
      {"doc.part5", false,
       [&] {
         return plainFile("doc.part5", 0600) &&
                ::link((dir + "/doc.part5").c_str(), (roots + "/twin").c_str()) == 0;
       }},
      {"doc.part6", false, [&] { return ::mkfifo((dir + "/doc.part6").c_str(), 0600) == 0; }},
      // A killed restore's making name holds an empty file; a file with
      // something in it is no part file in the making.
      {".doc.part7", true, [&] { return plainFile(".doc.part7", 0600) && ::truncate((dir + "/.doc.part7").c_str(), 0) == 0; }},
      {".doc.part8", false, [&] { return plainFile(".doc.part8", 0600); }},
      // Past a few free names, and another destination's.
      {"doc.part9", true, [&] { return plainFile("doc.part9", 0600); }},
      {"other.part0", false, [&] { return plainFile("other.part0", 0600); }},
      // A making name alone keeps the search going as a part name does.
      {".doc.part17", true, [&] { return plainFile(".doc.part17", 0600) && ::truncate((dir + "/.doc.part17").c_str(), 0) == 0; }},
      {"doc.part25", true, [&] { return plainFile("doc.part25", 0600); }},
  };
  for (const auto& row : rows) ASSERT_TRUE(row.make()) << row.name;
  KWBesideFile beside;
  ASSERT_TRUE(beside.Pin(Q(dir + "/doc")));
  for (const auto& row : rows) EXPECT_EQ(Exists(dir + "/" + row.name), !row.removed) << row.name;
  EXPECT_EQ(nvtest::ReadFile(target), "root's own bytes");
  ::close(held);

  // A restore under way holds its part file from the start (on a file system
  // without unnamed files too): a second restore of the same name leaves it
  // and takes the next name.
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed files" : "no unnamed files");
    nvtest::FaultyFileSystem files;
    files.NoUnnamedFiles(!unnamedFiles);
    const QString live = Q(dir) + (unnamedFiles ? "/live" : "/named");
    KWBesideFile first, second;
    ASSERT_TRUE(first.Create(live));
    ASSERT_TRUE(second.Create(live));
    EXPECT_TRUE(first.AtItsName());
    EXPECT_EQ(second.Path().toStdString(), (live + ".part1").toStdString());
  }
}

namespace {

// The file operations of the test, with a step of the test's run right after
// the chosen one (counted from 1 while armed).
class StepAfter : public nvtest::FaultyFileSystem {
 public:
  void Arm(int nth, std::function<void()> step) {
    m_count = 0;
    m_nth = nth;
    m_step = std::move(step);
  }
  bool Done() const { return m_count >= m_nth; }
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::Open(path, flags, mode);
    After();
    return fd;
  }
  int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
               unsigned flags) override {
    const int result = FaultyFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    After();
    return result;
  }
  int LinkAt(int fd, int folder, const std::string& name) override {
    const int result = FaultyFileSystem::LinkAt(fd, folder, name);
    After();
    return result;
  }

 private:
  void After() {
    const int saved = errno;
    if (++m_count == m_nth && m_step) m_step();
    errno = saved;
  }
  int m_count = 0;
  int m_nth = 0;
  std::function<void()> m_step;
};

}  // namespace

// A second restore of the same destination starts right after each file
// operation of the first one's making of its part file: it never finds that
// part file unlocked under its name (and so never clears it as a dead
// restore's), whether the file system has unnamed files or not; the first one
// names its file and the second takes another part name. A restore killed at
// any point of its run leaves nothing that the next one does not clear.
TEST(FileHelpers, ASecondRestoreNeverClearsThePartFileAFirstOneIsMaking) {
  const QString dir = Q(nvtest::MakeTempDir("making"));
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed files" : "no unnamed files");
    int nth = 1;
    for (bool more = true; more; ++nth) {
      SCOPED_TRACE(nth);
      const QString destination = dir + QStringLiteral("/doc%1%2").arg(unnamedFiles).arg(nth);
      KWBesideFile first, second;
      {
        StepAfter files;
        files.NoUnnamedFiles(!unnamedFiles);
        files.Arm(nth, [&] { ASSERT_TRUE(second.Pin(destination)); });
        ASSERT_TRUE(first.Create(destination));
        more = files.Done();
        ASSERT_TRUE(first.AtItsName());
        ASSERT_TRUE(second.Create(destination));
      }
      EXPECT_NE(second.Path(), first.Path());
      ASSERT_TRUE(plat::WriteAll(first.Descriptor(), "restored", 8));
      EXPECT_TRUE(first.Commit(true));
      EXPECT_EQ(nvtest::ReadFile(destination.toStdString()), "restored");
    }
    EXPECT_GT(nth, 2);
  }

  const std::string killed = nvtest::MakeTempDir("killed");
  const QString destination = Q(killed + "/doc");
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed files" : "no unnamed files");
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      const int ended = nvtest::RunKilledAt(nth, [&] {
        dynamic_cast<nvtest::FaultyFileSystem&>(plat::Files()).NoUnnamedFiles(!unnamedFiles);
        KWBesideFile beside;
        if (beside.Create(destination) && plat::WriteAll(beside.Descriptor(), "restored", 8)) beside.Commit(true);
      });
      ASSERT_NE(ended, -1);
      KWBesideFile next;
      ASSERT_TRUE(next.Pin(destination));
      const QStringList left =
          QDir(Q(killed)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
      EXPECT_TRUE(left.isEmpty() || left == QStringList{"doc"}) << left.join(' ').toStdString();
      if (ended == 0) break;
    }
    ASSERT_TRUE(QFile::remove(destination));
  }
}

namespace {

// The file operations of the test, with a step of the test's run right after
// the open of a path ending with a given name.
class StepAfterOpenOf : public nvtest::FaultyFileSystem {
 public:
  StepAfterOpenOf(std::string suffix, std::function<void()> step) : m_suffix(std::move(suffix)), m_step(std::move(step)) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::Open(path, flags, mode);
    const int saved = errno;
    if (m_step && EndsWith(path, m_suffix)) std::exchange(m_step, nullptr)();
    errno = saved;
    return fd;
  }

 private:
  std::string m_suffix;
  std::function<void()> m_step;
};

QStringList EntriesOf(const std::string& dir) {
  QStringList names = QDir(Q(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

}  // namespace

// On a file system without unnamed files a part file is made under its making
// name and renamed to its part name. A file of ours with something in it
// under the first making name is not taken over; a part name taken between
// the look and the rename (by another restore of the same name) is not
// replaced, and the file made for it leaves no making name behind: the
// restore takes the next name.
TEST(FileHelpers, APartFileInTheMakingNeitherTakesOverNorReplacesAnotherFile) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "the part name taken before the rename" : "a file under the making name");
    const std::string dir = nvtest::MakeTempDir("makingname");
    const QString destination = Q(dir + "/doc");
    if (!taken) {
      ASSERT_TRUE(nvtest::WriteFile(dir + "/.doc.part0", "kept"));
      ASSERT_EQ(::chmod((dir + "/.doc.part0").c_str(), 0600), 0);
    }
    KWBesideFile beside;
    {
      StepAfterOpenOf files("/.doc.part0", [&] {
        if (taken) {
          ASSERT_TRUE(nvtest::WriteFile(dir + "/doc.part0", "another restore's"));
        }
      });
      files.NoUnnamedFiles();
      ASSERT_TRUE(beside.Create(destination));
    }
    EXPECT_EQ(beside.Path(), destination + ".part1");
    EXPECT_TRUE(beside.AtItsName());
    if (taken) {
      EXPECT_EQ(nvtest::ReadFile(dir + "/doc.part0"), "another restore's");
      EXPECT_EQ(EntriesOf(dir), (QStringList{"doc.part0", "doc.part1"}));
    } else {
      EXPECT_EQ(nvtest::ReadFile(dir + "/.doc.part0"), "kept");
      EXPECT_EQ(EntriesOf(dir), (QStringList{".doc.part0", "doc.part1"}));
    }
  }
}

// A replacement that fails removes its side file only while that name still
// leads to the file it made: in a folder others may write, another user may
// have renamed it away and put a file of theirs there, which stays.
TEST(FileHelpers, AFailedReplacementRemovesOnlyItsOwnSideFile) {
  const std::string dir = nvtest::MakeTempDir("swapped");
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(nvtest::WriteFile(dir + "/values", "old"));
  // The other user's move, made while the side file is flushed, which fails.
  struct Swapping : plat::PosixFileSystem {
    std::string dir;
    int Fsync(int) override {
      ::rename((dir + "/values.new").c_str(), (dir + "/moved").c_str());
      nvtest::WriteFile(dir + "/values.new", "theirs");
      if (::geteuid() == 0) (void)!::chown((dir + "/values.new").c_str(), kNobody, kNobody);
      errno = EIO;
      return -1;
    }
  } files;
  files.dir = dir;
  plat::SetFileSystem(&files);
  const bool replaced = KWReplaceFile(Q(dir + "/values"), "new", false);
  plat::SetFileSystem(nullptr);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(nvtest::ReadFile(dir + "/values"), "old");
  EXPECT_EQ(nvtest::ReadFile(dir + "/values.new"), "theirs");
}

// Where another user may write, that user could have put a file of ours under
// a leftover's name (moved it there from a folder of theirs): a dead restore's
// part file, a killed restore's making name and a torn side file of a
// replaced file are cleared only in a folder of ours or root's that nobody
// else may write. Elsewhere they stay, and a replacement whose side file's
// name is taken fails, the file keeping its content.
TEST(FileHelpers, LeftoversAreClearedOnlyWhereNoOtherUserMayWrite) {
  const struct {
    const char* kind;
    mode_t mode;
    bool theirs;
    bool cleared;
  } rows[] = {
      {"a folder of ours closed to others", 0755, false, true},
      {"a folder all may write", 0777, false, false},
      {"a sticky folder all may write", 01777, false, false},
      {"a folder its group may write", 0775, false, false},
      {"another user's folder", 0755, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    if (row.theirs && ::geteuid() != 0) continue;
    const std::string dir = nvtest::MakeTempDir("leftovers");
    for (const char* name : {"doc.part0", ".doc.part1", "file.new"}) {
      ASSERT_TRUE(nvtest::WriteFile(dir + "/" + name, name[0] == '.' ? "" : "left"));
      ASSERT_EQ(::chmod((dir + "/" + name).c_str(), 0600), 0);
    }
    ASSERT_TRUE(nvtest::WriteFile(dir + "/file", "old"));
    ASSERT_EQ(::chmod(dir.c_str(), row.mode), 0);
    if (row.theirs) {
      ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    }
    KWBesideFile beside;
    ASSERT_TRUE(beside.Pin(Q(dir + "/doc")));
    EXPECT_EQ(KWReplaceFile(Q(dir + "/file"), "new", false), row.cleared);
    EXPECT_EQ(nvtest::ReadFile(dir + "/file"), row.cleared ? "new" : "old");
    for (const char* name : {"doc.part0", ".doc.part1", "file.new"})
      EXPECT_EQ(Exists(dir + "/" + name), !row.cleared) << name;
  }
}
