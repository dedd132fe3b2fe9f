// The local vault's file operations on real files: put, copy, move, get,
// rename, delete, create, exist, size and the child statistics, and the
// outside paths that every one of them refuses.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VaultLocalSupport.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWVaultResult.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/records/I_KWDataContainer.h"
#include "agent/selection/C_KWChildInfo.h"
#include "agent/vaults/ListOptions.h"
#include "platform/FolderReader.h"
#include "platform/UnnamedFile.h"
#include "agent/centre/tests/GatewayAgentTest.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"
#include "test/support/TheirLinks.h"

namespace {

using namespace vltest;

TEST(VaultLocalPut, SanitisedAndFreeNamesOverwriteAndMarks) {
  const QString root = NewDir();
  const QString source = NewDir("src") + "report.doc";
  Write(source, "new");
  auto vault = VaultOn(root);

  auto odd = FileRecord("/x|y/a:b?.txt");
  EXPECT_EQ(vault->Req_PUT(1, source, odd.get(), false, 0), 0);
  EXPECT_EQ(Read(root + "x#7Cy/a#3Ab#3F.txt"), QByteArray("new"));
  EXPECT_EQ(odd->GetSize(), 3u);

  QStringList names;
  for (int i = 0; i < 3; ++i) {
    auto r = FileRecord("/d/report.doc");
    r->SetDate(QStringLiteral("2020-01-02 03:04:05"));
    EXPECT_EQ(vault->Req_PUT(1, source, r.get(), false, 0), 0);
    names << r->GetName();
    EXPECT_EQ(r->GetDate(), QStringLiteral("2020-01-02 03:04:05"));
  }
  EXPECT_EQ(names, (QStringList{"report.doc", "Copy of report.doc", "Copy (2) of report.doc"}));
  Write(source, "newer");
  auto over = FileRecord("/d/report.doc");
  EXPECT_EQ(vault->Req_PUT(1, source, over.get(), true, 0), 0);
  EXPECT_EQ(over->GetName(), QStringLiteral("report.doc"));  // the name stays
  EXPECT_EQ(Read(root + "d/report.doc"), QByteArray("newer"));
  EXPECT_FALSE(QFile::exists(root + "d/Copy (3) of report.doc"));

  auto ini = FileRecord("/sys/desktop.ini");
  ini->SetFlag(int32_t(C_KWVaultLocal::kHidden), true);
  EXPECT_EQ(vault->Req_PUT(1, source, ini.get(), false, 0), 0);
  EXPECT_TRUE(Attributes(root + "sys/desktop.ini") & plat::kAttrHidden);
  EXPECT_TRUE(Attributes(root + "sys") & plat::kAttrSystem);

  // The record's marks and date are the file's once it has its name.
  auto marked = FileRecord("/m/marked.txt");
  marked->SetFlag(
      int32_t(C_KWVaultLocal::kReadOnly | C_KWVaultLocal::kHidden | C_KWVaultLocal::kSystem), true);
  marked->SetDate(QStringLiteral("2001-02-03 04:05:06"));
  EXPECT_EQ(vault->Req_PUT(1, source, marked.get(), false, 0), 0);
  EXPECT_EQ(Attributes(root + "m/marked.txt"),
            plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrSystem);
  EXPECT_EQ(QFileInfo(root + "m/marked.txt").lastModified().toString("yyyy-MM-dd hh:mm:ss"),
            QStringLiteral("2001-02-03 04:05:06"));
  EXPECT_EQ(marked->GetDate(), QStringLiteral("2001-02-03 04:05:06"));
  EXPECT_EQ(marked->GetSize(), 5u);
  auto dotted = FileRecord("/m/.dotted");
  EXPECT_EQ(vault->Req_PUT(1, source, dotted.get(), false, 0), 0);
  EXPECT_EQ(Attributes(root + "m/.dotted"), plat::kAttrHidden);

  auto folder = FolderRecord("/d/f/");
  EXPECT_EQ(vault->Req_PUT(1, source, folder.get(), false, 0), 21);
  EXPECT_EQ(vault->Req_PUT(1, QString(), over.get(), false, 0), 21);
  EXPECT_EQ(vault->Req_PUT(1, source, nullptr, false, 0), 21);
  auto ghost = FileRecord("/d/ghost.txt");
  EXPECT_EQ(vault->Req_PUT(1, root + "nothing-here", ghost.get(), false, 0), 22);
}

TEST(VaultLocalPut, SelfPutAndFailedOverwriteKeepTheFile) {
  const QString root = NewDir();
  Write(root + "d/keep.txt", "precious");
  auto vault = VaultOn(root);
  auto self = FileRecord("/d/keep.txt");
  EXPECT_EQ(vault->Req_PUT(1, root + "d/keep.txt", self.get(), true, 0), 0);
  EXPECT_EQ(Read(root + "d/keep.txt"), QByteArray("precious"));
  // The same file under another name (a hard link).
  ASSERT_EQ(::link(QFile::encodeName(root + "d/keep.txt").constData(),
                   QFile::encodeName(root + "alias.txt").constData()), 0);
  EXPECT_EQ(vault->Req_PUT(1, root + "alias.txt", self.get(), true, 0), 0);
  EXPECT_EQ(Read(root + "d/keep.txt"), QByteArray("precious"));

  const QString source = NewDir("src") + "big.txt";
  Write(source, QByteArray(4096, 'n'));
  {
    nvtest::FaultyFileSystem disk;
    disk.DiskFullAt(1);
    auto over = FileRecord("/d/keep.txt");
    EXPECT_EQ(vault->Req_PUT(1, source, over.get(), true, 0), 1);
  }
  EXPECT_EQ(Read(root + "d/keep.txt"), QByteArray("precious"));
  EXPECT_EQ(QDir(root + "d").entryList(QDir::Files | QDir::Hidden).size(), 1);  // nothing left beside
}

// A put past the limit on file sizes fails in words (its signal at its
// default, as a shell leaves it, or ignored) and leaves the old file whole
// and nothing beside it: a new name answers 22, a refused overwrite 1.
TEST(VaultLocalPut, PastTheFileSizeLimitFailsInWordsAndLeavesNothing) {
  ASSERT_NE(BootCentre(), nullptr);  // errors are logged at the centre's level
  for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
    SCOPED_TRACE(nvtest::Describe(signal));
    const QString root = NewDir();
    Write(root + "d/keep.txt", "precious");
    const QString source = NewDir("src") + "big.txt";
    Write(source, QByteArray(20000, 'n'));
    const nvtest::ChildReport child = nvtest::InChild(false, std::string(), 0, [&](int report) {
      nvtest::LogCapture log;
      if (!nvtest::LimitFileSizes(4096, signal)) return 121;
      auto vault = VaultOn(root);
      auto fresh = FileRecord("/d/new.txt");
      auto over = FileRecord("/d/keep.txt");
      const int added = vault->Req_PUT(1, source, fresh.get(), false, 0);
      const int replaced = vault->Req_PUT(1, source, over.get(), true, 0);
      nvtest::HandBack(report, std::to_string(added) + " " + std::to_string(replaced) + "\n" + log.All().toStdString());
      return 0;
    });
    ASSERT_EQ(child.code, 0) << child.text;
    EXPECT_EQ(child.text.substr(0, child.text.find('\n')), "22 1");
    EXPECT_NE(child.text.find("cannot write " + root.toStdString() + "d/new.txt : " + std::strerror(EFBIG)),
              std::string::npos)
        << child.text;
    EXPECT_EQ(Read(root + "d/keep.txt"), QByteArray("precious"));
    EXPECT_EQ(QDir(root + "d").entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
  }
}

TEST(VaultLocalPaths, HostileNamesAndPathsTouchNothing) {
  const QString parent = NewDir();
  const QString root = parent + "vault/";
  Write(root + "d/a.txt", "a");
  Write(parent + "x", "outside");
  Write(parent + "vault/d/b", "b");
  const QString source = NewDir("src") + "s.txt";
  Write(source, "payload");
  auto vault = VaultOn(root);
  const auto before = Snapshot(parent);

  for (const char* path : {"/d/../x", "/../x", "/d/..", "/d/.", "/./d/a.txt"}) {
    auto hostile = FileRecord(path);
    EXPECT_EQ(vault->Req_PUT(1, source, hostile.get(), true, 0), 21) << path;
    auto good = FileRecord("/d/a.txt");
    EXPECT_EQ(vault->Req_COPY(1, good.get(), hostile.get(), false), 21) << path;
    EXPECT_EQ(vault->Req_COPY(1, hostile.get(), good.get(), true), 21) << path;
    EXPECT_EQ(vault->Req_MOVE(1, hostile.get(), good.get()), 21) << path;
    QString local = QStringLiteral("unchanged");
    EXPECT_EQ(vault->Req_GET(1, hostile.get(), local, 0), 21) << path;
    EXPECT_EQ(local, QStringLiteral("unchanged"));
    C_KWVaultResult result;
    EXPECT_EQ(vault->Req_DELETE(1, {hostile.get()}, false, &result), 21) << path;
    I_KWDataInfo* out = nullptr;
    EXPECT_EQ(vault->Req_EXIST(1, hostile.get(), &out), 21) << path;
    auto folder = FolderRecord(QString(path) + "/");
    EXPECT_EQ(vault->Req_CREATE(1, folder.get()), 21) << path;
    C_KWChildInfo* info = nullptr;
    EXPECT_EQ(vault->Req_GETCHILDINFO(1, folder.get(), &info, true, true), 21) << path;
  }
  // Names with separators (as a listing from elsewhere may carry them).
  for (const char* name : {"..", ".", "a/b", "..\\x", "../x"}) {
    auto record = FileRecord("/d/a.txt");
    record->SetName(QString::fromLatin1(name));
    EXPECT_EQ(vault->Req_PUT(1, source, record.get(), true, 0), 21) << name;
    auto good = FileRecord("/d/a.txt");
    EXPECT_EQ(vault->Req_RENAME(1, good.get(), record.get()), 21) << name;
    C_KWVaultResult result;
    EXPECT_EQ(vault->Req_DELETE(1, {record.get()}, true, &result), 21) << name;
    uint64_t size = 0;
    EXPECT_EQ(vault->Req_GETSIZE(1, "/d/", QString::fromLatin1(name), &size, true), 21) << name;
    auto folder = FolderRecord("/d/x/");
    folder->SetName(QString::fromLatin1(name));
    EXPECT_EQ(vault->Req_CREATE(1, folder.get()), 21) << name;
  }
  EXPECT_EQ(Snapshot(parent), before);
}

// A vault whose folder holds links out of it, as another user or a careless
// program may leave them: every operation through them is refused with 21 and
// nothing outside changes.
TEST(VaultLocalPaths, LinksInsideTheVaultNeverLeadOut) {
  const QString parent = NewDir();
  const QString root = parent + "vault/";
  Write(root + "d/own.txt", "own");
  Write(parent + "outside/secret.txt", "secret");
  Write(parent + "outside/victim.txt", "victim");
  ASSERT_TRUE(QFile::link("../outside", root + "out"));           // relative, climbs out
  ASSERT_TRUE(QFile::link(parent + "outside", root + "abs"));     // absolute
  ASSERT_TRUE(QFile::link("../../outside/secret.txt", root + "d/ink.txt"));
  const QString source = NewDir("src") + "s.txt";
  Write(source, "payload");
  auto vault = VaultOn(root);
  const auto outside = Snapshot(parent + "outside");

  for (const char* base : {"/out/", "/abs/"}) {
    SCOPED_TRACE(base);
    const QString b = QString::fromLatin1(base);
    auto planted = FileRecord(b + "planted.txt");
    EXPECT_EQ(vault->Req_PUT(1, source, planted.get(), false, 0), 21);
    auto victim = FileRecord(b + "victim.txt");
    EXPECT_EQ(vault->Req_PUT(1, source, victim.get(), true, 0), 21);
    C_KWVaultResult deleted;
    vault->Req_DELETE(1, {victim.get()}, false, &deleted);
    EXPECT_EQ(deleted.GetStatus(0), 21);
    C_KWVaultResult trashed;
    vault->Req_DELETE(1, {victim.get()}, true, &trashed);
    EXPECT_EQ(trashed.GetStatus(0), 21);
    auto secret = FileRecord(b + "secret.txt");
    auto got = FileRecord("/d/got.txt");
    EXPECT_EQ(vault->Req_COPY(1, secret.get(), got.get(), false), 21);
    EXPECT_EQ(vault->Req_MOVE(1, victim.get(), got.get()), 21);
    auto own = FileRecord("/d/own.txt");
    auto into = FileRecord(b + "own.txt");
    EXPECT_EQ(vault->Req_COPY(1, own.get(), into.get(), false), 21);
    QString local = QStringLiteral("unchanged");
    EXPECT_EQ(vault->Req_GET(1, secret.get(), local, 0), 21);
    EXPECT_EQ(local, QStringLiteral("unchanged"));
    auto renamed = FileRecord(b + "renamed.txt");
    EXPECT_EQ(vault->Req_RENAME(1, victim.get(), renamed.get()), 21);
    auto made = FolderRecord(b + "made/");
    EXPECT_EQ(vault->Req_CREATE(1, made.get()), 21);
    auto deeper = FileRecord(b + "sub/planted.txt");
    EXPECT_EQ(vault->Req_PUT(1, source, deeper.get(), false, 0), 21);
    I_KWDataInfo* out = nullptr;
    EXPECT_EQ(vault->Req_EXIST(1, secret.get(), &out), 21);
    uint64_t size = 0;
    EXPECT_EQ(vault->Req_GETSIZE(1, b, "secret.txt", &size, true), 21);
    auto listed = FolderRecord(b);
    I_KWDataContainer* container = nullptr;
    ListOptions options;
    EXPECT_EQ(vault->Req_LIST(1, listed.get(), &container, &options), 21);
    EXPECT_EQ(container, nullptr);
    C_KWChildInfo* info = nullptr;
    EXPECT_EQ(vault->Req_GETCHILDINFO(1, listed.get(), &info, true, true), 21);
  }
  // A link as the last name: read through it never, replace or remove it only.
  auto ink = FileRecord("/d/ink.txt");
  QString local;
  EXPECT_EQ(vault->Req_GET(1, ink.get(), local, 0), 21);
  auto got = FileRecord("/d/got.txt");
  EXPECT_EQ(vault->Req_COPY(1, ink.get(), got.get(), false), 21);
  EXPECT_FALSE(QFile::exists(root + "d/got.txt"));
  EXPECT_EQ(vault->Req_PUT(1, source, ink.get(), true, 0), 0);
  EXPECT_FALSE(QFileInfo(root + "d/ink.txt").isSymLink());
  EXPECT_EQ(Read(root + "d/ink.txt"), QByteArray("payload"));
  ASSERT_TRUE(QFile::link("../../outside/victim.txt", root + "d/link.txt"));
  auto link = FileRecord("/d/link.txt");
  C_KWVaultResult removed;
  EXPECT_EQ(vault->Req_DELETE(1, {link.get()}, false, &removed), 0);
  EXPECT_FALSE(QFileInfo(root + "d/link.txt").isSymLink());

  EXPECT_EQ(Snapshot(parent + "outside"), outside);
  EXPECT_FALSE(QFile::exists(root + "d/got.txt"));
  // Links that stay inside are no way out, but are not walked through either.
  EXPECT_EQ(Read(root + "d/own.txt"), QByteArray("own"));
}

// A put killed at any of its file operations leaves the target as it was or
// whole, and no file of its own beside it once the folder is written again
// (a kill between the copy's hidden name and its rename leaves that name to
// the next writer, which removes it).
TEST(VaultLocalPut, AKilledPutLeavesNothingBehindAndAFlushFailureKeepsTheTarget) {
  const QString root = NewDir();
  const QString source = NewDir("src") + "big.bin";
  const QByteArray bytes(3 * 1024 * 1024 + 17, 'n');
  Write(source, bytes);
  auto vault = VaultOn(root);
  int leftHidden = 0;
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    int nth = 1;
    for (; nth < 200; ++nth) {
      QDir(root + "t").removeRecursively();
      Write(root + "t/f.bin", "old");
      const int ended = nvtest::RunKilledAt(nth, [&] {
        auto record = FileRecord("/t/f.bin");
        vault->Req_PUT(1, source, record.get(), overwrite, 0);
      }, true);
      ASSERT_NE(ended, -1);
      QStringList left = QDir(root + "t").entryList(QDir::Files | QDir::Hidden | QDir::System);
      if (!left.filter(QRegularExpression("^\\.kwcopy-")).isEmpty()) ++leftHidden;
      auto later = FileRecord("/t/later.bin");
      EXPECT_EQ(vault->Req_PUT(1, source, later.get(), true, 0), 0);
      left = QDir(root + "t").entryList(QDir::Files | QDir::Hidden | QDir::System);
      left.removeAll(QStringLiteral("later.bin"));
      if (!overwrite) left.removeAll(QStringLiteral("Copy of f.bin"));
      EXPECT_EQ(left.join(' ').toStdString(), "f.bin") << nth;
      const QByteArray now = Read(root + "t/f.bin");
      EXPECT_TRUE(now == "old" || now == bytes) << nth;
      if (!overwrite && QFile::exists(root + "t/Copy of f.bin")) {
        EXPECT_TRUE(Read(root + "t/Copy of f.bin") == bytes);
      }
      if (ended == 0) break;
    }
    EXPECT_GT(nth, 2);
    EXPECT_LT(nth, 200);
  }
  EXPECT_GT(leftHidden, 0);
  // The copy reaches the disk before it takes the target's name.
  Write(root + "t/f.bin", "old");
  {
    nvtest::FaultyFileSystem disk;
    disk.FailFsync();
    auto record = FileRecord("/t/f.bin");
    EXPECT_EQ(vault->Req_PUT(1, source, record.get(), true, 0), 1);
  }
  EXPECT_EQ(Read(root + "t/f.bin"), QByteArray("old"));
  EXPECT_EQ(QDir(root + "t").entryList(QDir::Files | QDir::Hidden).size(), 2);
  // The folder is flushed after the copy takes its name; once named the
  // copy is whole there, so a folder flush that fails after it fails no put.
  for (const bool failFlush : {false, true}) {
    nvtest::FaultyFileSystem disk;
    if (failFlush) disk.FailFolderSync();
    auto record = FileRecord("/t/f.bin");
    EXPECT_EQ(vault->Req_PUT(1, source, record.get(), true, 0), 0);
    const std::vector<std::string> journal = disk.Journal();
    const auto named = std::find_if(journal.begin(), journal.end(), [](const std::string& entry) {
      return entry.rfind("rename ", 0) == 0 && entry.size() > 6 && entry.compare(entry.size() - 6, 6, "/f.bin") == 0;
    });
    EXPECT_TRUE(named != journal.end() &&
                std::find(named, journal.end(), "syncfolder " + QDir(root + "t").canonicalPath().toStdString()) !=
                    journal.end());
  }
  EXPECT_EQ(Read(root + "t/f.bin"), bytes);
}

TEST(VaultLocalCopy, CopyMoveGetAndRename) {
  const QString root = NewDir();
  Write(root + "a/b.txt", "bee");
  auto vault = VaultOn(root);
  auto source = FileRecord("/a/b.txt");
  // Only a destination inside the source is a recursive copy; a source path
  // that merely ends with or starts with the destination's text is not.
  auto prefix = FileRecord("/a/b.tx");
  EXPECT_EQ(vault->Req_COPY(1, source.get(), prefix.get(), false), 0);
  EXPECT_EQ(Read(root + "a/b.tx"), QByteArray("bee"));
  auto inside = FileRecord("/a/b.txt/c");
  EXPECT_EQ(vault->Req_COPY(1, source.get(), inside.get(), false), 21);
  Write(root + "d/same.txt", "deep");
  auto deep = FileRecord("/d/same.txt");
  auto top = FileRecord("/same.txt");
  EXPECT_EQ(vault->Req_MOVE(1, deep.get(), top.get()), 0);
  EXPECT_EQ(Read(root + "same.txt"), QByteArray("deep"));
  EXPECT_FALSE(QFile::exists(root + "d/same.txt"));
  auto same = FileRecord("/a/b.txt");
  EXPECT_EQ(vault->Req_COPY(1, source.get(), same.get(), false), 0);
  EXPECT_EQ(same->GetDisplayInfo()->GetCaption(), QStringLiteral("Copy of b.txt"));
  EXPECT_EQ(Read(root + "a/Copy of b.txt"), QByteArray("bee"));
  EXPECT_TRUE(same->GetAttributes() & C_KWVaultLocal::kWrite);
  EXPECT_FALSE(same->GetAttributes() & C_KWVaultLocal::kRead);
  auto far = FileRecord("/nowhere/b.txt");
  EXPECT_EQ(vault->Req_COPY(1, source.get(), far.get(), false), 41);

  auto locked = FileRecord("/a/b.txt");
  locked->SetFlag(int32_t(C_KWVaultLocal::kRead), true);
  auto target = FileRecord("/a/moved.txt");
  EXPECT_EQ(vault->Req_MOVE(1, locked.get(), target.get()), 49);
  EXPECT_TRUE(QFile::exists(root + "a/b.txt"));
  EXPECT_FALSE(QFile::exists(root + "a/moved.txt"));
  EXPECT_EQ(vault->Req_MOVE(1, source.get(), target.get()), 0);
  EXPECT_FALSE(QFile::exists(root + "a/b.txt"));
  EXPECT_EQ(Read(root + "a/moved.txt"), QByteArray("bee"));
  auto folder = FolderRecord("/a/");
  EXPECT_EQ(vault->Req_MOVE(1, folder.get(), target.get()), 21);

  // Only root may change the way to the file: the answer is its own path.
  QString local;
  EXPECT_EQ(vault->Req_GET(1, target.get(), local, 0), 0);
  EXPECT_EQ(local, root + "a/moved.txt");
  EXPECT_EQ(Read(local), QByteArray("bee"));
  EXPECT_EQ(vault->Req_GET(1, folder.get(), local, 0), 21);
  QString untouched = QStringLiteral("unchanged");
  auto none = FileRecord("/a/none.txt");
  EXPECT_EQ(vault->Req_GET(1, none.get(), untouched, 0), 22);
  auto nowhere = FileRecord("/nowhere/b.txt");
  EXPECT_EQ(vault->Req_GET(1, nowhere.get(), untouched, 0), 22);
  EXPECT_EQ(untouched, QStringLiteral("unchanged"));

  auto renamed = FileRecord("/a/new.txt");
  EXPECT_EQ(vault->Req_RENAME(1, target.get(), renamed.get()), 0);
  EXPECT_EQ(Read(root + "a/new.txt"), QByteArray("bee"));
  Write(root + "a/taken.txt", "other");
  auto taken = FileRecord("/a/taken.txt");
  auto back = FileRecord("/a/new.txt");
  EXPECT_EQ(vault->Req_RENAME(1, back.get(), taken.get()), 35);  // never replaces
  EXPECT_EQ(Read(root + "a/taken.txt"), QByteArray("other"));
  auto lost = FileRecord("/gone/x.txt");
  EXPECT_EQ(vault->Req_RENAME(1, lost.get(), taken.get()), 22);
}

TEST(VaultLocalDelete, StatusesTrashAndTheMissingFolderStop) {
  const QString root = NewDir();
  Write(root + "a/1.txt", "1");
  Write(root + "a/2.txt", "2");
  Write(root + "a/3.txt", "3");
  auto vault = VaultOn(root);
  auto one = FileRecord("/a/1.txt");
  auto two = FileRecord("/a/2.txt");
  auto folder = FolderRecord("/a/");
  auto missing = FileRecord("/a/none.txt");
  C_KWVaultResult result;
  EXPECT_EQ(vault->Req_DELETE(1, {one.get(), nullptr, folder.get(), missing.get()}, false, &result), 1);
  EXPECT_EQ(result.GetStatus(0), 0);
  EXPECT_EQ(result.GetStatus(1), 1);
  EXPECT_EQ(result.GetStatus(2), 21);
  EXPECT_EQ(result.GetStatus(3), 39);
  EXPECT_FALSE(QFile::exists(root + "a/1.txt"));
  EXPECT_EQ(vault->Req_DELETE(1, {}, false, nullptr), 1);

  C_KWVaultResult trashed;
  EXPECT_EQ(vault->Req_DELETE(1, {two.get()}, true, &trashed), 0);
  EXPECT_FALSE(QFile::exists(root + "a/2.txt"));
  const QString trash = QString::fromStdString(plat::HomeTrashFolder());
  EXPECT_EQ(Read(trash + "/files/2.txt"), QByteArray("2"));
  EXPECT_TRUE(Read(trash + "/info/2.txt.trashinfo").contains("Path=" + QFile::encodeName(root) + "a/2.txt"));

  auto three = FileRecord("/a/3.txt");
  auto lost = FileRecord("/b/x.txt");
  C_KWVaultResult stop;
  EXPECT_EQ(vault->Req_DELETE(1, {lost.get(), three.get()}, false, &stop), 22);
  EXPECT_EQ(stop.GetStatus(1), 1);
  EXPECT_TRUE(QFile::exists(root + "a/3.txt"));

  // A file of the system's own folders is refused.
  const QString windows = WindowsFolder();
  Write(windows + "sys.dll", "s");
  auto machine = VaultOn(QStringLiteral("/"));
  auto system = FileRecord(windows + "sys.dll");
  C_KWVaultResult refused;
  EXPECT_EQ(machine->Req_DELETE(1, {system.get()}, false, &refused), 49);
  EXPECT_TRUE(QFile::exists(windows + "sys.dll"));
}

TEST(VaultLocalCreate, FreeNamesRightsAndRefusals) {
  const QString root = NewDir();
  QDir().mkpath(root + "p/x");
  auto vault = VaultOn(root);
  auto x = FolderRecord("/p/x/");
  EXPECT_EQ(vault->Req_CREATE(1, x.get()), 0);
  EXPECT_EQ(x->GetDisplayInfo()->GetCaption(), QStringLiteral("Copy of x"));
  EXPECT_TRUE(QFileInfo(root + "p/Copy of x").isDir());
  EXPECT_EQ(x->GetAttributes() & 3, 3u);
  EXPECT_FALSE(x->GetDate().isEmpty());
  auto orphan = FolderRecord("/q/y/");
  EXPECT_EQ(vault->Req_CREATE(1, orphan.get()), 22);
  auto file = FileRecord("/p/f");
  EXPECT_EQ(vault->Req_CREATE(1, file.get()), 21);
  auto machine = VaultOn(QString());
  auto drive = FolderRecord("/newdrive/");
  EXPECT_EQ(machine->Req_CREATE(1, drive.get()), 20);

  // Under the user profiles' root, outside the desktop: not writable.
  const QString profiles = ProfilesRoot();
  QDir().mkpath(profiles);
  auto profilesVault = VaultOn(profiles);
  auto inside = FolderRecord("/other/");
  EXPECT_EQ(profilesVault->Req_CREATE(1, inside.get()), 0);
  EXPECT_EQ(inside->GetAttributes() & 3, 1u);
  auto desk = FolderRecord("/Bureau/");
  EXPECT_EQ(profilesVault->Req_CREATE(1, desk.get()), 0);
  EXPECT_EQ(desk->GetAttributes() & 3, 3u);
}

TEST(VaultLocalExist, ExistAndSize) {
  const QString root = NewDir();
  Write(root + "a/f.txt", "12345");
  auto vault = VaultOn(root);
  auto f = FileRecord("/a/f.txt");
  I_KWDataInfo* out = reinterpret_cast<I_KWDataInfo*>(0x1);
  EXPECT_EQ(vault->Req_EXIST(1, f.get(), &out), 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetSize(), 5u);
  EXPECT_FALSE(out->GetDate().isEmpty());
  delete out;
  auto none = FileRecord("/a/none.txt");
  EXPECT_EQ(vault->Req_EXIST(1, none.get(), &out), 0);
  EXPECT_EQ(out, nullptr);
  auto folder = FolderRecord("/a/");
  EXPECT_EQ(vault->Req_EXIST(1, folder.get(), &out), 0);
  EXPECT_TRUE(out);
  delete out;
  EXPECT_EQ(vault->Req_EXIST(1, nullptr, &out), 21);
  uint64_t size = 0;
  EXPECT_EQ(vault->Req_GETSIZE(1, "/a/", "f.txt", &size, true), 0);
  EXPECT_EQ(size, 5u);
  size = 99;
  EXPECT_EQ(vault->Req_GETSIZE(1, "/a/", "none.txt", &size, true), 47);
  EXPECT_EQ(size, 99u);
}

TEST(VaultLocalChildInfo, CountsFilesOfTheTreeAndNeverFollowsLinks) {
  const QString root = NewDir();
  Write(root + "t/a", QByteArray(10, 'a'));
  Write(root + "t/b", QByteArray(20, 'b'));
  Write(root + "t/sub/c", QByteArray(5, 'c'));
  Write(root + "t/.hidden", QByteArray(100, 'h'));
  Write(root + "t/sub/desktop.ini", QByteArray(1000, 'd'));
  SetAttributes(root + "t/sub/desktop.ini", plat::kAttrHidden);
  Write(root + "t/sys", QByteArray(7, 's'));
  SetAttributes(root + "t/sys", plat::kAttrSystem);
  // A name that is not plain ASCII is descended under its own name.
  Write(root + QString::fromUtf8("t/\xc3\xa9t\xc3\xa9/d"), QByteArray(1, 'd'));
  // A link back to an ancestor once made the walk endless.
  ASSERT_TRUE(QFile::link(root + "t", root + "t/sub/loop"));
  auto vault = VaultOn(root);
  auto t = FolderRecord("/t/");
  C_KWChildInfo* info = nullptr;
  const struct {
    bool withHidden, withSystem;
    uint32_t count;
    uint64_t size;
  } rows[] = {{false, false, 5, 1036}, {true, false, 6, 1136}, {true, true, 7, 1143}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.withHidden) + std::to_string(row.withSystem));
    ASSERT_EQ(vault->Req_GETCHILDINFO(1, t.get(), &info, row.withHidden, row.withSystem), 0);
    EXPECT_EQ(info->GetCount(), row.count);
    EXPECT_EQ(info->GetSize(), row.size);
    delete info;
  }
  info = nullptr;
  auto file = FileRecord("/t/a");
  EXPECT_EQ(vault->Req_GETCHILDINFO(1, file.get(), &info, false, false), 21);
  EXPECT_EQ(vault->Req_GETCHILDINFO(1, t.get(), nullptr, false, false), 21);
  auto missing = FolderRecord("/none/");
  EXPECT_EQ(vault->Req_GETCHILDINFO(1, missing.get(), &info, false, false), 22);
  EXPECT_EQ(info, nullptr);
  auto machine = VaultOn(QString());
  std::unique_ptr<C_KWDataFolderInfo> top(C_KWDataFolderInfo::CreateRoot(1));
  EXPECT_EQ(machine->Req_GETCHILDINFO(1, top.get(), &info, false, false), 21);
}

// Sees a command after the vault, which lets lower receivers have it too.
class After : public I_KWCommandReceive {
 public:
  bool Receive(const I_KWCommand* message) override {
    if (message && message->GetCommandID() == C_KWVaultLocal::kStopChildInfo) ++seen;
    return true;
  }
  std::atomic<int> seen{0};
};

TEST(VaultLocalChildInfo, AReplyFlaggedStopFromTheSwitchEndsWithSix) {
  C_KWAppCenter* centre = BootCentre();
  ASSERT_TRUE(centre && centre->GetCommandSwitch());
  C_KWCommandSwitch* commandSwitch = centre->GetCommandSwitch();
  const QString root = NewDir();
  Write(root + "t/a", "a");
  auto vault = VaultOn(root);
  After after;
  ASSERT_TRUE(commandSwitch->AddReceiver(&after, 9));
  commandSwitch->RegisterCommandID(C_KWVaultLocal::kStopChildInfo, &after);
  auto t = FolderRecord("/t/");

  C_KWCommand plain(C_KWVaultLocal::kStopChildInfo);
  ASSERT_TRUE(commandSwitch->Send(&plain));
  ASSERT_TRUE(nvtest::WaitFor([&] { return after.seen == 1; }));
  C_KWChildInfo* info = nullptr;
  EXPECT_EQ(vault->Req_GETCHILDINFO(1, t.get(), &info, false, false), 0);  // no reply flag
  delete info;
  info = nullptr;

  C_KWCommand reply(C_KWVaultLocal::kStopChildInfo);
  reply.SetReply(0);
  ASSERT_TRUE(commandSwitch->Send(&reply));
  ASSERT_TRUE(nvtest::WaitFor([&] { return after.seen == 2; }));
  EXPECT_EQ(vault->Req_GETCHILDINFO(1, t.get(), &info, false, false), 6);
  EXPECT_EQ(info, nullptr);
  // The flag is cleared when the request returns.
  EXPECT_EQ(vault->Req_GETCHILDINFO(1, t.get(), &info, false, false), 0);
  EXPECT_EQ(info->GetCount(), 1u);
  delete info;
  commandSwitch->RemoveReceiver(&after);
  EXPECT_FALSE(vault->Receive(nullptr));
}

// A vault on a folder of the second user, beside a folder of root's: nobody
// owns the vault's root, its folder "d" and a link "dl" to root's "outside",
// and may exchange "d" and "dl" whenever it likes. Root's file there has a
// mode, an old time and a stored mark that a wrong step of root's would change.
struct Beside {
  Beside() {
    parent = NewDir("race");
    root = parent + "vault/";
    outside = parent + "outside/";
    QDir().mkpath(root + "d");
    QDir().mkpath(outside);
    Write(outside + "victim.txt", "OUTSIDE SECRET");
    ::chmod(QFile::encodeName(outside + "victim.txt").constData(), 0644);
    SetAttributes(outside + "victim.txt", plat::kAttrHidden);
    const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(outside + "victim.txt").constData(), old, 0);
    ok = QFile::link(parent + "outside", root + "dl") && GiveToNobody(root) &&
         GiveToNobody(root + "d") && GiveToNobody(root + "dl");
    rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderFd =
        ::open(QFile::encodeName(root + "d").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Beside() {
    ::close(rootFd);
    ::close(folderFd);
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  // Nobody's round: "d" becomes the link to root's folder, or the link "d" again.
  void Exchange() const { ::renameat2(rootFd, "d", rootFd, "dl", RENAME_EXCHANGE); }
  // A file of nobody's in the real "d", made again when it is gone.
  void Keep(const char* name, const char* content) const {
    const int fd = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, content, std::strlen(content));
    ::close(fd);
  }

  QString parent, root, outside;
  int rootFd = -1;
  int folderFd = -1;  // the real "d", wherever its name is
  bool ok = false;
};

// Root acts until this many of its operations got past the walk while the
// other user went on exchanging (or gives up after kRootRounds tries): most
// tries meet the link and are refused.
constexpr int kRootRounds = 5000;
constexpr int kPassed = 60;
bool GoOn(int tries, int passed, const NobodyLoop& other, long roundsBefore, int wanted = kPassed) {
  return tries < kRootRounds && (passed < wanted || other.Rounds() - roundsBefore < 2000);
}

TEST(VaultLocalRace, DeleteToTheTrashNeverMovesAFileFromOutside) {
  VLTEST_NEEDS_ROOT();
  Beside beside;
  ASSERT_TRUE(beside.ok);
  const auto before = Facts(beside.outside);
  auto vault = VaultOn(beside.root);
  int trashed = 0;
  {
    NobodyLoop other([&](long) {
      beside.Exchange();
      beside.Keep("victim.txt", "inside");
    });
    ASSERT_TRUE(other.Ok());
    const long roundsBefore = other.Rounds();
    for (int i = 0; GoOn(i, trashed, other, roundsBefore); ++i) {
      auto victim = FileRecord("/d/victim.txt");
      C_KWVaultResult result;
      vault->Req_DELETE(1, {victim.get()}, true, &result);
      if (result.GetStatus(0) == 0) ++trashed;
    }
  }
  EXPECT_EQ(Facts(beside.outside), before);
  EXPECT_GT(trashed, 0);
  // Only nobody's own files went to root's trash.
  const QString files = QString::fromStdString(plat::HomeTrashFolder()) + "/files/";
  int seen = 0;
  for (const QString& name : QDir(files).entryList({"victim.txt*"}, QDir::Files | QDir::Hidden)) {
    EXPECT_EQ(Read(files + name), QByteArray("inside")) << name.toStdString();
    ++seen;
  }
  EXPECT_GE(seen, trashed);
}

TEST(VaultLocalRace, AGetAnswerNeverLeadsOutside) {
  VLTEST_NEEDS_ROOT();
  Beside beside;
  ASSERT_TRUE(beside.ok);
  beside.Keep("secret.txt", "inside");
  Write(beside.outside + "secret.txt", "OUTSIDE SECRET");
  const auto before = Facts(beside.outside);
  auto vault = VaultOn(beside.root);
  int answered = 0;
  int outsideRead = 0;
  {
    NobodyLoop other([&](long) { beside.Exchange(); });
    ASSERT_TRUE(other.Ok());
    const long roundsBefore = other.Rounds();
    // The answers are read later, as a restore reads what it was given: once
    // the other user has had a few more rounds.
    QStringList given;
    auto readGiven = [&] {
      const long mark = other.Rounds();
      nvtest::WaitFor([&] { return other.Rounds() > mark + 3; });
      for (const QString& path : given) {
        const QByteArray read = Read(path);
        EXPECT_EQ(read, QByteArray("inside"));
        if (read == "OUTSIDE SECRET") ++outsideRead;
      }
      given.clear();
    };
    for (int i = 0; GoOn(i, answered, other, roundsBefore); ++i) {
      auto secret = FileRecord("/d/secret.txt");
      QString path;
      if (vault->Req_GET(1, secret.get(), path, 0) != 0) continue;
      ++answered;
      given << path;
      if (given.size() == 8) readGiven();
    }
    readGiven();
  }
  vault->Shut();
  EXPECT_EQ(outsideRead, 0);
  EXPECT_GT(answered, 0);
  EXPECT_EQ(Facts(beside.outside), before);
}

TEST(VaultLocalRace, ListingsCountsAndSizesNeverShowAnOutsideFolder) {
  VLTEST_NEEDS_ROOT();
  Beside beside;
  ASSERT_TRUE(beside.ok);
  beside.Keep("inside.txt", "inside");
  Write(beside.outside + "inside.txt", "OUTSIDE SECRET");
  auto vault = VaultOn(beside.root);
  int listed = 0;
  int counted = 0;
  QStringList seen;
  QStringList counts;
  QList<uint64_t> sizes;
  {
    NobodyLoop other([&](long) { beside.Exchange(); });
    ASSERT_TRUE(other.Ok());
    const long roundsBefore = other.Rounds();
    // A listing passes quickly from its walk to its reading: it takes more tries.
    for (int i = 0; GoOn(i, std::min(listed, counted), other, roundsBefore, 4 * kPassed); ++i) {
      auto d = FolderRecord("/d/");
      I_KWDataContainer* container = nullptr;
      ListOptions options;
      options.withHidden = options.withSystem = true;  // root's file there is marked hidden
      if (vault->Req_LIST(1, d.get(), &container, &options) == 0) {
        ++listed;
        for (int32_t k = 0; k < container->GetCount(); ++k)
          if (!seen.contains(container->GetAt(k)->GetID())) seen << container->GetAt(k)->GetID();
        delete container;
      }
      // The facts of one file are read where the walk found it too.
      auto file = FileRecord("/d/inside.txt");
      I_KWDataInfo* found = nullptr;
      if (vault->Req_EXIST(1, file.get(), &found) == 0 && found) {
        if (!sizes.contains(found->GetSize())) sizes << found->GetSize();
        delete found;
      }
      uint64_t size = 0;
      if (vault->Req_GETSIZE(1, "/d/", "inside.txt", &size, true) == 0 && !sizes.contains(size))
        sizes << size;
      C_KWChildInfo* info = nullptr;
      if (vault->Req_GETCHILDINFO(1, d.get(), &info, true, true) == 0) {
        ++counted;
        const QString count =
            QString::number(info->GetCount()) + " files, " + QString::number(info->GetSize());
        if (!counts.contains(count)) counts << count;
        delete info;
      }
    }
  }
  EXPECT_GT(listed, 0);
  EXPECT_GT(counted, 0);
  EXPECT_EQ(seen, QStringList{"/d/inside.txt"});
  EXPECT_EQ(counts, QStringList{"1 files, 6"});
  EXPECT_EQ(sizes, QList<uint64_t>{6});
}

TEST(VaultLocalRace, APutMarksItsOwnFileNeverAFileALinkLeadsTo) {
  VLTEST_NEEDS_ROOT();
  Beside beside;
  ASSERT_TRUE(beside.ok);
  const QString source = NewDir("src") + "s.txt";
  Write(source, "payload");
  const std::string victim = QFile::encodeName(beside.outside + "victim.txt").toStdString();
  const auto before = Facts(beside.outside);
  auto vault = VaultOn(beside.root);
  int put = 0;
  {
    // Now and then the folder, always the file's name: a link to root's file
    // is renamed over the name the put has just given its file.
    NobodyLoop other([&](long round) {
      if (round % 4 == 0) beside.Exchange();
      ::unlinkat(beside.folderFd, ".l", 0);
      if (::symlinkat(victim.c_str(), beside.folderFd, ".l") == 0)
        ::renameat(beside.folderFd, ".l", beside.folderFd, "f.txt");
    });
    ASSERT_TRUE(other.Ok());
    const long roundsBefore = other.Rounds();
    for (int i = 0; GoOn(i, put, other, roundsBefore); ++i) {
      auto record = FileRecord("/d/f.txt");
      record->SetFlag(
          int32_t(C_KWVaultLocal::kReadOnly | C_KWVaultLocal::kHidden | C_KWVaultLocal::kSystem),
          true);
      record->SetDate(QStringLiteral("2001-02-03 04:05:06"));
      if (vault->Req_PUT(1, source, record.get(), true, 0) != 0) continue;
      ++put;
      EXPECT_EQ(record->GetDate(), QStringLiteral("2001-02-03 04:05:06"));
      EXPECT_EQ(record->GetSize(), 7u);
    }
  }
  EXPECT_EQ(Facts(beside.outside), before);
  EXPECT_GT(put, 0);
}

// Root copying a set-user-id program of another user must not make a root
// program of it: the copies of put and copy keep the permission bits only.
TEST(VaultLocalCopy, CopiesOfAnotherUsersSetIdFileKeepOnlyThePermissionBits) {
  VLTEST_NEEDS_ROOT();
  const QString root = NewDir();
  Write(root + "d/tool", "#!/bin/sh\necho theirs\n");
  ASSERT_TRUE(GiveToNobody(root + "d") && GiveToNobody(root + "d/tool"));
  ASSERT_EQ(::chmod(QFile::encodeName(root + "d/tool").constData(), 06755), 0);
  auto vault = VaultOn(root);
  auto tool = FileRecord("/d/tool");
  auto copied = FileRecord("/d/copied");
  ASSERT_EQ(vault->Req_COPY(1, tool.get(), copied.get(), false), 0);
  auto put = FileRecord("/p/put");
  ASSERT_EQ(vault->Req_PUT(1, root + "d/tool", put.get(), false, 0), 0);
  for (const char* made : {"d/copied", "p/put"}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root + made).constData(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << made;
    EXPECT_EQ(Read(root + made), QByteArray("#!/bin/sh\necho theirs\n")) << made;
  }
}

// Cut at a zero byte, "keep\0.tmp" would be "keep": every operation refuses
// such a name or path and nothing changes; a deletion answers 39.
TEST(VaultLocalPaths, AZeroByteNeverCutsANameOrAPath) {
  VLTEST_NEEDS_ROOT();
  const QString parent = NewDir();
  const QString root = parent + "vault/";
  Write(root + "d/keep", "keep");
  Write(root + "d/other", "other");
  Write(root + "keep", "top");
  ASSERT_TRUE(GiveToNobody(root) && GiveToNobody(root + "d") && GiveToNobody(root + "d/keep"));
  const QString source = NewDir("src") + "s.txt";
  Write(source, "payload");
  Write(parent + "s", "cut");
  auto vault = VaultOn(root);
  const auto before = Facts(parent);
  const QString zero = QStringLiteral("keep") + QChar(0) + QStringLiteral(".tmp");
  const QString zeroFolder = QStringLiteral("/d") + QChar(0) + QStringLiteral("x/");

  auto named = FileRecord("/d/keep");
  named->SetName(zero);
  ASSERT_EQ(named->GetName(), zero);
  auto inZeroFolder = FileRecord("/d/keep");
  inZeroFolder->SetPath(zeroFolder);
  for (I_KWDataInfo* record :
       {static_cast<I_KWDataInfo*>(named.get()), static_cast<I_KWDataInfo*>(inZeroFolder.get())}) {
    for (const bool toTrash : {false, true}) {
      C_KWVaultResult deleted;
      vault->Req_DELETE(1, {record}, toTrash, &deleted);
      EXPECT_EQ(deleted.GetStatus(0), 39);
    }
    EXPECT_EQ(vault->Req_PUT(1, source, record, true, 0), 21);
    auto other = FileRecord("/d/other");
    EXPECT_EQ(vault->Req_COPY(1, other.get(), record, false), 21);
    EXPECT_EQ(vault->Req_COPY(1, record, other.get(), false), 21);
    EXPECT_EQ(vault->Req_MOVE(1, record, other.get()), 21);
    // A new name is a name only: the folder of its record is not read.
    EXPECT_EQ(vault->Req_RENAME(1, other.get(), record), record == named.get() ? 21 : 35);
    EXPECT_EQ(vault->Req_RENAME(1, record, other.get()), 21);
    QString local = QStringLiteral("unchanged");
    EXPECT_EQ(vault->Req_GET(1, record, local, 0), 21);
    EXPECT_EQ(local, QStringLiteral("unchanged"));
    I_KWDataInfo* out = nullptr;
    EXPECT_EQ(vault->Req_EXIST(1, record, &out), 21);
  }
  uint64_t size = 0;
  EXPECT_EQ(vault->Req_GETSIZE(1, "/d/", zero, &size, true), 21);
  EXPECT_EQ(vault->Req_GETSIZE(1, zeroFolder, "keep", &size, true), 21);
  auto folder = FolderRecord("/d/x/");
  folder->SetName(zero);
  EXPECT_EQ(vault->Req_CREATE(1, folder.get()), 21);
  auto listed = FolderRecord(zeroFolder);
  I_KWDataContainer* container = nullptr;
  ListOptions options;
  EXPECT_EQ(vault->Req_LIST(1, listed.get(), &container, &options), 21);
  C_KWChildInfo* info = nullptr;
  EXPECT_EQ(vault->Req_GETCHILDINFO(1, listed.get(), &info, true, true), 21);
  // The source of a put is a path too.
  auto fresh = FileRecord("/d/fresh");
  EXPECT_EQ(vault->Req_PUT(1, parent + "s" + QChar(0) + "x", fresh.get(), false, 0), 22);
  EXPECT_FALSE(QFile::exists(root + "d/fresh"));
  EXPECT_EQ(Facts(parent), before);
}

// Everything in a folder, hidden entries too.
QStringList EntriesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// An answer that names a descriptor of the process.
bool NamesADescriptor(const QString& answer) {
  static const QRegularExpression form(QStringLiteral("^/proc/self/fd/[0-9]+$"));
  return form.match(answer).hasMatch();
}

// A get copies nothing. Where no one but root (or the agent's user) could
// change the way from "/" to the file, the answer is the file's own path;
// where another user could (a folder others may write, another user's folder,
// a sticky folder where the file is another user's), or where a link is on
// the way, it is the name of a descriptor of the file the walk checked.
// Nothing ever appears in the temporary folder.
TEST(VaultLocalGet, AnswersTheFilesOwnPathUnlessAnotherUserCouldChangeTheWay) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* kind;
    bool ownPath;
    bool needsRoot;
    std::function<bool(const QString& parent)> prepare;  // the vault lies in parent + "vault/"
    const char* given = "vault/";                        // the vault's root as given
  } rows[] = {
      {"only root's folders", true, false, [](const QString&) { return true; }},
      {"a sticky folder all may write, the file root's", true, false,
       [](const QString& p) { return ::chmod(QFile::encodeName(p + "vault/d").constData(), 01777) == 0; }},
      {"a folder all may write", false, false,
       [](const QString& p) { return ::chmod(QFile::encodeName(p + "vault/d").constData(), 0777) == 0; }},
      {"a folder its group may write", false, false,
       [](const QString& p) { return ::chmod(QFile::encodeName(p + "vault/d").constData(), 0775) == 0; }},
      {"a folder above the vault's root all may write", false, false,
       [](const QString& p) { return ::chmod(QFile::encodeName(p).constData(), 0777) == 0; }},
      {"the vault's root given through root's link", false, false,
       [](const QString& p) { return QFile::link(p + "vault", p + "link"); }, "link/"},
      {"another user's folder", false, true, [](const QString& p) { return GiveToNobody(p + "vault/d"); }},
      {"a sticky folder all may write, the file another user's", false, true,
       [](const QString& p) {
         return ::chmod(QFile::encodeName(p + "vault/d").constData(), 01777) == 0 &&
                GiveToNobody(p + "vault/d/a.txt");
       }},
  };
  const QString temp = QDir::tempPath() + "/";
  ASSERT_TRUE(QDir().mkpath(temp));
  const QStringList tempBefore = EntriesIn(temp);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    if (row.needsRoot && !root) continue;
    const QString parent = NewDir("get");
    Write(parent + "vault/d/a.txt", "checked");
    ASSERT_TRUE(row.prepare(parent));
    auto vault = VaultOn(parent + row.given);
    auto record = FileRecord("/d/a.txt");
    QString answer;
    ASSERT_EQ(vault->Req_GET(1, record.get(), answer, 0), 0);
    if (row.ownPath) {
      EXPECT_EQ(answer, parent + "vault/d/a.txt");
    } else {
      EXPECT_TRUE(NamesADescriptor(answer)) << answer.toStdString();
    }
    EXPECT_EQ(Read(answer), QByteArray("checked"));
    EXPECT_EQ(EntriesIn(parent + "vault/d"), QStringList{"a.txt"});
  }
  EXPECT_EQ(EntriesIn(temp), tempBefore);
}

// Another user's folder on the way: the answer leads to the file the walk
// checked, whatever that user puts in place of its name or of its folder later.
TEST(VaultLocalGet, AnAnswerThroughAnotherUsersFolderReadsTheCheckedFileAfterTheSwap) {
  VLTEST_NEEDS_ROOT();
  const QString parent = NewDir("swap");
  const QString root = parent + "vault/";
  Write(root + "d/a.txt", "checked");
  Write(parent + "outside/a.txt", "OUTSIDE SECRET");
  ASSERT_TRUE(GiveToNobody(root) && GiveToNobody(root + "d") && GiveToNobody(root + "d/a.txt"));
  // The other user passes through the test's folders to its own.
  ASSERT_EQ(::chmod(nvtest::PlatRoot().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0711), 0);
  auto vault = VaultOn(root);
  auto record = FileRecord("/d/a.txt");
  QString answer;
  ASSERT_EQ(vault->Req_GET(1, record.get(), answer, 0), 0);
  EXPECT_TRUE(NamesADescriptor(answer)) << answer.toStdString();
  const std::string d = QFile::encodeName(root + "d").toStdString();
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return nvtest::WriteFile(d + "/spare", "swapped") && ::rename((d + "/spare").c_str(), (d + "/a.txt").c_str()) == 0;
  }));
  EXPECT_EQ(Read(root + "d/a.txt"), QByteArray("swapped"));
  EXPECT_EQ(Read(answer), QByteArray("checked"));
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return ::rename(d.c_str(), (d + "2").c_str()) == 0 &&
           ::symlink(QFile::encodeName(parent + "outside").constData(), d.c_str()) == 0;
  }));
  EXPECT_EQ(Read(answer), QByteArray("checked"));
}

// However many gets come in a row, a vault holds at most the descriptors of
// its last 64 answers, and none where the answers are the files' own paths:
// 10,000 gets of as many files, and a put after them, all succeed in a child
// process whose descriptors are limited to a few dozen more than that. An
// answer whose descriptor went to a newer answer leads to that newer file,
// never to one the process opened for itself.
TEST(VaultLocalGet, TenThousandGetsInARowThenAPutWithFewDescriptors) {
  constexpr int kFiles = 10000;
  constexpr int kHeld = 64;
  for (const bool steady : {true, false}) {
    SCOPED_TRACE(steady ? "only root's folders" : "a folder all may write");
    const QString root = NewDir();
    ASSERT_TRUE(QDir().mkpath(root + "g"));
    if (!steady) {
      ASSERT_EQ(::chmod(QFile::encodeName(root + "g").constData(), 0777), 0);
    }
    for (int i = 0; i < kFiles; ++i)
      ASSERT_TRUE(nvtest::WriteFile((root + "g/f" + QString::number(i)).toStdString(), "file " + std::to_string(i)));
    const QString source = NewDir("src") + "s.txt";
    Write(source, "after");
    const std::string files = QFileInfo(root + "g").canonicalFilePath().toStdString() + "/f";
    auto vault = VaultOn(root);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // What is open, each descriptor with what it leads to; the listing's own
      // descriptor is not among them.
      const auto open = [] {
        std::map<int, std::string> fds;
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir) ::_exit(1);
        while (const dirent* entry = ::readdir(dir)) {
          const int fd = std::atoi(entry->d_name);
          if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
          char target[4096] = {};
          const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
          fds[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        }
        ::closedir(dir);
        return fds;
      };
      std::vector<QString> answers(kFiles);
      const auto get = [&](int i) {
        auto record = FileRecord("/g/f" + QString::number(i));
        if (vault->Req_GET(1, record.get(), answers[i], 0) != 0) {
          std::fprintf(stderr, "get %d failed\n", i);
          ::_exit(2);
        }
        if (answers[i] != (steady ? root + "g/f" + QString::number(i) : answers[i]) ||
            Read(answers[i]) != QByteArray::fromStdString("file " + std::to_string(i)))
          ::_exit(3);
      };
      const std::map<int, std::string> before = open();
      rlimit limit{};
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
      limit.rlim_cur = static_cast<rlim_t>(before.rbegin()->first + kHeld + 32);
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
      // The first gets open what the vault keeps (its answers' descriptors,
      // and whatever the system opens once on first use, such as a
      // connection to its user database); no later get adds to it.
      for (int i = 0; i < kHeld; ++i) get(i);
      const std::map<int, std::string> kept = open();
      const long held = std::count_if(kept.begin(), kept.end(),
                                      [&](const auto& fd) { return fd.second.rfind(files, 0) == 0; });
      if (held != (steady ? 0 : kHeld)) {
        std::fprintf(stderr, "%ld descriptors held\n", held);
        ::_exit(7);
      }
      for (int i = kHeld; i < kFiles; ++i) get(i);
      // The same descriptors; those of the answers lead to newer files now.
      const auto sameAsKept = [&](const std::map<int, std::string>& now) {
        if (now.size() != kept.size()) return false;
        for (const auto& [fd, target] : now) {
          const auto earlier = kept.find(fd);
          if (earlier == kept.end() ||
              (earlier->second != target && (target.rfind(files, 0) != 0 || earlier->second.rfind(files, 0) != 0)))
            return false;
        }
        return true;
      };
      if (!sameAsKept(open())) {
        for (const auto& [fd, target] : open())
          if (!kept.count(fd)) std::fprintf(stderr, "still open: %d -> %s\n", fd, target.c_str());
        ::_exit(4);
      }
      const QByteArray first = Read(answers[0]);
      if (!first.startsWith("file ") || (steady && first != "file 0")) ::_exit(8);
      auto put = FileRecord("/g/put.txt");
      if (vault->Req_PUT(1, source, put.get(), false, 0) != 0) ::_exit(5);
      if (Read(root + "g/put.txt") != "after") ::_exit(6);
      ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // 2: a get failed; 3: an answer read wrong; 4: descriptors were added; 5, 6:
    // the put failed; 7: the wrong number of descriptors held; 8: an old answer
    // leads to something else than a file of the vault.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The files of the answers that name a descriptor: one asked for again is
// held as the newest, so that its fresh answer still leads to it after one
// more get of another file; Shut lets go of every one.
TEST(VaultLocalGet, AFileAskedForAgainIsHeldAsTheNewestAndShutLetsGoOfAll) {
  constexpr int kHeld = 64;
  const QString root = NewDir();
  ASSERT_TRUE(QDir().mkpath(root + "g"));
  ASSERT_EQ(::chmod(QFile::encodeName(root + "g").constData(), 0777), 0);
  for (int i = 0; i <= kHeld; ++i)
    Write(root + "g/f" + QString::number(i), "file " + QByteArray::number(i));
  const std::string files = QFileInfo(root + "g").canonicalFilePath().toStdString() + "/";
  // The descriptors of this process that lead to the files.
  const auto held = [&files] {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir)) {
      char target[4096] = {};
      if (::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1) > 0 &&
          std::string(target).rfind(files, 0) == 0)
        ++count;
    }
    ::closedir(dir);
    return count;
  };
  auto vault = VaultOn(root);
  const auto get = [&vault](int i) {
    auto record = FileRecord("/g/f" + QString::number(i));
    QString answer;
    EXPECT_EQ(vault->Req_GET(1, record.get(), answer, 0), 0) << i;
    return answer;
  };
  for (int i = 0; i < kHeld; ++i) get(i);
  const QString again = get(0);
  ASSERT_TRUE(NamesADescriptor(again)) << again.toStdString();
  EXPECT_EQ(Read(again), QByteArray("file 0"));
  get(kHeld);
  EXPECT_EQ(Read(again), QByteArray("file 0"));
  EXPECT_EQ(held(), kHeld);
  EXPECT_TRUE(vault->Shut());
  EXPECT_EQ(held(), 0);
}

// Earlier agents answered gets with copies in "LocalVault-<uid>" of the
// temporary folder: the first get of a vault removes those whose maker is
// gone, and the folder once empty; a live maker's copy stays, and so does
// whatever holds that name without being a folder of ours (another user's
// empty folder too). Where another user could have put or renamed something
// under those names (the folder open to others, the temporary folder open to
// others without the sticky bit, or another user's) nothing goes.
TEST(VaultLocalGet, WhatEarlierAgentsCopiesLeftInTheTemporaryFolderGoes) {
  const QString root = NewDir();
  Write(root + "a.txt", "checked");
  auto record = FileRecord("/a.txt");
  // A copy's name whose maker is gone.
  int made[2];
  ASSERT_EQ(::pipe2(made, O_CLOEXEC), 0);
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    const std::string name = plat::UnnamedFile::MakerName("kwget-");
    (void)!::write(made[1], name.data(), name.size());
    ::_exit(0);
  }
  ::close(made[1]);
  char buffer[256] = {};
  const ssize_t got = ::read(made[0], buffer, sizeof buffer - 1);
  ::close(made[0]);
  ::waitpid(maker, nullptr, 0);
  ASSERT_GT(got, 0);
  const QString dead = QString::fromLatin1(buffer);
  const QString live = QString::fromStdString(plat::UnnamedFile::MakerName("kwget-"));
  const QString mine = NewDir("mine");
  enum Kind { kDeadCopies, kALiveCopy, kTheirs, kTheirsEmpty, kLink, kOpenFolder, kOpenTemp, kTheirTemp };
  for (const Kind kind : {kDeadCopies, kALiveCopy, kTheirs, kTheirsEmpty, kLink, kOpenFolder, kOpenTemp, kTheirTemp}) {
    SCOPED_TRACE(kind);
    if ((kind == kTheirs || kind == kTheirsEmpty || kind == kTheirTemp) && ::geteuid() != 0) continue;
    const QString temp = NewDir("temp");
    ::setenv("TMPDIR", QFile::encodeName(temp).constData(), 1);
    const QString folder = temp + "LocalVault-" + QString::number(::geteuid()) + "/";
    if (kind == kLink) {
      Write(mine + dead, "old copy");
      ASSERT_TRUE(QFile::link(mine.chopped(1), folder.chopped(1)));
    } else if (kind == kTheirsEmpty) {
      ASSERT_TRUE(QDir().mkpath(folder));
      ASSERT_TRUE(GiveToNobody(folder));
    } else {
      Write(folder + dead, "old copy");
      if (kind == kALiveCopy) Write(folder + live, "live copy");
      if (kind == kTheirs) {
        ASSERT_TRUE(GiveToNobody(folder) && GiveToNobody(folder + dead));
      }
      if (kind == kOpenFolder) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
      }
      if (kind == kOpenTemp) {
        ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 0777), 0);
      }
      // Another user's temporary folder, closed to others: they may rename
      // what is in it.
      if (kind == kTheirTemp) {
        ASSERT_TRUE(GiveToNobody(temp.chopped(1)));
      }
    }
    auto vault = VaultOn(root);
    QString answer;
    ASSERT_EQ(vault->Req_GET(1, record.get(), answer, 0), 0);
    EXPECT_EQ(Read(answer), QByteArray("checked"));
    switch (kind) {
      case kDeadCopies: EXPECT_TRUE(EntriesIn(temp).isEmpty()); break;
      case kALiveCopy: EXPECT_EQ(EntriesIn(folder), QStringList{live}); break;
      case kTheirs:
      case kOpenFolder:
      case kOpenTemp:
      case kTheirTemp: EXPECT_EQ(EntriesIn(folder), QStringList{dead}); break;
      case kTheirsEmpty:
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_TRUE(EntriesIn(folder).isEmpty());
        break;
      case kLink:
        EXPECT_TRUE(QFileInfo(folder.chopped(1)).isSymLink());
        EXPECT_EQ(EntriesIn(mine), QStringList{dead});
        break;
    }
  }
  MoveTempFolder();
}

// Paths the caller gives through links: another user's link (nobody's, in a
// folder of its own or in a sticky folder all may write) to root's private
// folder is refused with 21 and nothing there is read or written; nobody's
// link to its own folder and root's own link are followed. The local paths
// are the vault's root, every folder of the whole-machine vault, and the
// source of a put.
TEST(VaultLocalLinks, PutCopyAndMoveFollowAnotherUsersLinkOnlyToWhatThatUserOwns) {
  NVTEST_NEEDS_ROOT();
  MoveTempFolder();
  nvtest::TheirLinks links;
  ASSERT_TRUE(links.ok);
  const QString rootOnly = QString::fromStdString(links.rootOnly) + "/";
  const QString own = QString::fromStdString(links.own) + "/";
  Write(rootOnly + "src.txt", "root's");
  Write(rootOnly + "secret.txt", "root's secret");
  Write(own + "src.txt", "theirs");
  Write(own + "secret.txt", "their words");
  const QString source = QString::fromStdString(links.base) + "/source.txt";
  Write(source, "payload");
  const std::vector<nvtest::TheirLinks::Case> cases = links.Cases();
  int round = 0;
  for (const auto& c : cases) {
    const QString link = QString::fromStdString(c.link);
    const QString reached = c.followed && c.link == links.theirOwn ? own : rootOnly;
    const auto rootOnlyBefore = Facts(rootOnly);
    const int expected = c.followed ? 0 : 21;
    const QString n = QString::number(round++);
    SCOPED_TRACE(c.link);

    // A vault whose root is the link, and the whole machine's vault walking through it.
    auto rooted = VaultOn(link + "/");
    auto machine = VaultOn(QString());
    for (const auto& [vault, at] : {std::pair{rooted.get(), QString("/")}, std::pair{machine.get(), link + "/"}}) {
      auto put = FileRecord(at + "put" + n);
      EXPECT_EQ(vault->Req_PUT(1, source, put.get(), false, 0), expected);
      auto src = FileRecord(at + "src.txt");
      auto copy = FileRecord(at + "copy" + n);
      EXPECT_EQ(vault->Req_COPY(1, src.get(), copy.get(), false), expected);
      // The copy's folder alone through the link, from a folder of root's.
      auto plain = FileRecord(QString::fromStdString(links.base) + "/source.txt");
      auto copyIn = FileRecord(link + "/copyIn" + n);
      if (vault == machine.get()) {
        EXPECT_EQ(vault->Req_COPY(1, plain.get(), copyIn.get(), false), expected);
      }
      if (c.followed) Write(reached + "moving" + n, "moving");
      auto moving = FileRecord(at + "moving" + n);
      auto moved = FileRecord(at + "moved" + n);
      EXPECT_EQ(vault->Req_MOVE(1, moving.get(), moved.get()), expected);
      if (!c.followed) continue;
      EXPECT_EQ(Read(reached + "put" + n), QByteArray("payload"));
      EXPECT_EQ(Read(reached + "copy" + n), Read(reached + "src.txt"));
      EXPECT_EQ(Read(reached + "moved" + n), QByteArray("moving"));
      EXPECT_FALSE(QFile::exists(reached + "moving" + n));
      for (const char* made : {"put", "copy", "moved"}) QFile::remove(reached + made + n);
      QFile::remove(reached + "copyIn" + n);
    }

    // The source of a put, through the link, into a vault of root's.
    const QString target = NewDir("put-target");
    auto vault = VaultOn(target);
    auto record = FileRecord("/in/secret.txt");
    EXPECT_EQ(vault->Req_PUT(1, link + "/secret.txt", record.get(), false, 0), expected);
    EXPECT_EQ(Read(target + "in/secret.txt"), c.followed ? Read(reached + "secret.txt") : QByteArray());
    // Refused before anything was made.
    EXPECT_EQ(QDir(target + "in").exists(), c.followed);
    // Root's folder: nothing there made, changed or removed.
    EXPECT_TRUE(c.followed || Facts(rootOnly) == rootOnlyBefore);
  }
}

// A local path refused on its way is logged with the one rule that refused
// it: their link out of their reach, or their link in a folder others may
// write; the source of a put, its target, a listing and a removal alike.
TEST(VaultLocalLinks, ARefusedPathIsLoggedWithTheOneRuleThatRefusedIt) {
  NVTEST_NEEDS_ROOT();
  MoveTempFolder();
  nvtest::TheirLinks links;
  ASSERT_TRUE(links.ok);
  Write(QString::fromStdString(links.rootOnly) + "/secret.txt", "root's secret");
  C_KWAppCenter* centre = BootCentre();
  ASSERT_NE(centre, nullptr);
  QStringList lines;
  const KWLogSink previous = KWGetLogSink();
  KWSetLogSink([&lines](int, uint32_t, uint32_t, const QString& text) { lines << text; });
  const QString target = NewDir("put-target");
  auto rooted = VaultOn(target);
  auto machine = VaultOn(QString());
  const struct {
    std::string link;
    const char* why;
  } cases[] = {{links.planted, "another user's link to a place that user could not reach and write"},
               {links.plantedSticky, "another user's link in a folder others may write"}};
  for (const auto& c : cases) {
    const QString link = QString::fromStdString(c.link);
    const QString because = QStringLiteral(" (") + QString::fromLatin1(c.why) + QLatin1Char(')');
    SCOPED_TRACE(c.link);
    const auto said = [&](const char* operation, const QString& path) {
      const QString line = QStringLiteral("C_KWVaultLocal::") + QLatin1String(operation) +
                           QStringLiteral("() > refused path : ") + path + because;
      return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.endsWith(line); });
    };
    lines.clear();
    auto into = FileRecord("/in/secret.txt");
    EXPECT_EQ(rooted->Req_PUT(1, link + "/secret.txt", into.get(), false, 0), 21);
    EXPECT_TRUE(said("Req_PUT", link + "/secret.txt")) << lines.join('\n').toStdString();
    const QString source = target + "source.txt";
    Write(source, "payload");
    auto put = FileRecord(link + "/put.txt");
    EXPECT_EQ(machine->Req_PUT(1, source, put.get(), false, 0), 21);
    EXPECT_TRUE(said("Req_PUT", link + "/put.txt")) << lines.join('\n').toStdString();
    auto listed = FolderRecord(link + "/");
    I_KWDataContainer* container = nullptr;
    ListOptions options;
    EXPECT_EQ(machine->Req_LIST(1, listed.get(), &container, &options), 21);
    EXPECT_TRUE(said("Req_LIST", link + "/")) << lines.join('\n').toStdString();
    auto removed = FileRecord(link + "/secret.txt");
    C_KWVaultResult result;
    machine->Req_DELETE(1, {removed.get()}, false, &result);
    EXPECT_TRUE(said("Req_DELETE", link + "/secret.txt")) << lines.join('\n').toStdString();
  }
  EXPECT_EQ(Read(QString::fromStdString(links.rootOnly) + "/secret.txt"), QByteArray("root's secret"));
  KWSetLogSink(previous);
  rooted.reset();
  machine.reset();
  delete centre;
}

}  // namespace
