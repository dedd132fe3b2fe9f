// The Outlook Express and Windows Mail store over a copy of the sample store:
// the root name, the folder tree, message lists, saves and restores.
#include "agent/mail/OutlookExpress.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>
#include <vector>

#include <unistd.h>

#include "MailTestSupport.h"
#include "TestSupport.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/OEStore.h"
#include "agent/records/StringFile.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "test/support/FailedCallAt.h"
#include "test/support/FaultyFileSystem.h"

namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class OutlookExpressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ax::CoInitialize();
    mailtest::BootCentre();
    mailtest::SetCancel("0");
    root_ = mailtest::InstallSampleOEStore();
    out_ = QString::fromStdString(nvtest::MakeTempDir("out")) + "/";
  }
  void TearDown() override {
    // Every store object, folder and stream was released.
    EXPECT_EQ(ax::oe::LiveObjects(), 0);
    ax::SetCallHook({});
    ax::ClearFaults();
    ax::CoUninitialize();
  }
  QString Size(const QString& file) { return QString::number(QFileInfo(root_ + "/" + file).size()); }
  int Messages(uint32_t folder) {
    if (!GetOEMessageList(folder, out_ + "count")) return -1;
    return static_cast<int>(mailtest::ReadList(out_ + "count").size());
  }
  QString root_, out_;
};

TEST_F(OutlookExpressTest, TreeIsDepthFirstAndSkipsWhatLiesBelowTheDeletedItems) {
  ASSERT_TRUE(GetOEFoldersTree(out_ + "tree"));
  EXPECT_EQ(mailtest::ReadList(out_ + "tree"),
            QStringList({"0|Local Folders|-2", "1|Inbox|0", "3000000000|A||B|1", "2|Sent Items|0",
                         "4|Deleted Items|0"}));

  // The root's record is formatted, not joined: its bar stays single.
  nvtest::WriteFile((root_ + "/.folder").toStdString(), "Name=A|B\nNextFolderId=6\n");
  ASSERT_TRUE(GetOEFoldersTree(out_ + "tree"));
  EXPECT_EQ(mailtest::ReadList(out_ + "tree").first(), "0|A|B|-2");

  // A root whose properties cannot be read is named "Local folders".
  ax::AddFault({"StoreNamespace", "GetFolderProps", "A|B"});
  ASSERT_TRUE(GetOEFoldersTree(out_ + "tree"));
  EXPECT_EQ(mailtest::ReadList(out_ + "tree").first(), "0|Local folders|-2");
  ASSERT_TRUE(GetOEFolderList(out_ + "root"));
  EXPECT_EQ(mailtest::ReadList(out_ + "root"), QStringList({"Local folders"}));
}

TEST_F(OutlookExpressTest, TreeFailuresLeaveAnEmptyList) {
  struct Case {
    const char* member;
    const char* logged;
  } cases[] = {
      {"new", "GetOEFolderList > CoCreateInstance Failed"},
      {"Initialize", "impossible d'initialiser m_pStoreNameSpace"},
  };
  for (const Case& c : cases) {
    ax::ClearFaults();
    ax::AddFault({"StoreNamespace", c.member, ""});
    EXPECT_FALSE(GetOEFoldersTree(out_ + c.member)) << c.member;
    EXPECT_TRUE(mailtest::Logged(c.logged)) << c.member;
    EXPECT_TRUE(QFile::exists(out_ + c.member));
    EXPECT_TRUE(mailtest::ReadList(out_ + c.member).isEmpty());
  }
  // A cancel flag stops the walk at every level; what was listed stays and the
  // answer is true. The flag is set at the first step to a next folder, in
  // the deepest level.
  ax::ClearFaults();
  ax::SetCallHook([](const QString& type, const QString& member, const QString&) {
    if (type == "StoreNamespace" && member == "GetNextSubFolder") mailtest::SetCancel("1");
  });
  ASSERT_TRUE(GetOEFoldersTree(out_ + "cut"));
  EXPECT_EQ(mailtest::ReadList(out_ + "cut"), QStringList({"0|Local Folders|-2", "1|Inbox|0", "3000000000|A||B|1"}));
}

TEST_F(OutlookExpressTest, RootNameFileIsKeptOnlyOnceItIsComplete) {
  // The store is not installed: the file is made, without a record.
  ax::SetOEStoreRoot(QString());
  EXPECT_FALSE(GetOEFolderList(out_ + "root"));
  EXPECT_TRUE(QFile::exists(out_ + "root") && QFile::exists(out_ + "root.idx"));
  EXPECT_FALSE(GetOEFolderList(out_ + "root"));  // still no store: no false success
  // Once the store is there the name is asked again and written.
  ax::SetOEStoreRoot(root_);
  ASSERT_TRUE(GetOEFolderList(out_ + "root"));
  EXPECT_EQ(mailtest::ReadList(out_ + "root"), QStringList({"Local Folders"}));
  // A complete file answers at once and stays as it is.
  ax::SetOEStoreRoot(QString());
  const QByteArray before = Bytes(out_ + "root.idx");
  EXPECT_TRUE(GetOEFolderList(out_ + "root"));
  EXPECT_EQ(Bytes(out_ + "root.idx"), before);
  EXPECT_EQ(mailtest::ReadList(out_ + "root"), QStringList({"Local Folders"}));
}

// A closed list of more than one entry at the root-name file's path is no
// root-name file, even where the bytes after its first record read as a
// count of 1 (the second entry starts at byte 1): the name is asked again.
TEST_F(OutlookExpressTest, ALongerListAtTheRootNameFileIsAskedAgain) {
  {
    StringFile two(out_ + "root", true, false, true);
    two.Add("a");
    two.Add("b");
  }
  ax::SetOEStoreRoot(QString());
  EXPECT_FALSE(GetOEFolderList(out_ + "root"));
  ax::SetOEStoreRoot(root_);
  ASSERT_TRUE(GetOEFolderList(out_ + "root"));
  EXPECT_EQ(mailtest::ReadList(out_ + "root"), QStringList({"Local Folders"}));
}

// A root-name file reached through a link at its name is the file the link
// leads to: a journal a killed run left beside that file is taken away by
// the list's own writer, as by the list's own name, and nothing is made
// beside the link.
TEST_F(OutlookExpressTest, ARootNameFileThroughALinkIsMendedBesideTheFileItLeadsTo) {
  const QString target = out_ + "root", link = out_ + "link";
  ASSERT_TRUE(GetOEFolderList(target));
  ASSERT_TRUE(nvtest::WriteFile((target + ".idx.jnl").toStdString(), std::string(4, '\0')));
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  ax::SetOEStoreRoot(QString());
  {
    const mailverbs::CallerOutput output(QFile::encodeName(link), true);
    ASSERT_FALSE(output.Refused()) << output.RefusedWhy().toStdString();
    EXPECT_TRUE(GetOEFolderList(QFile::decodeName(output.WorkPath())));
  }
  EXPECT_FALSE(QFileInfo::exists(target + ".idx.jnl"));
  EXPECT_EQ(mailtest::ReadList(target), QStringList({"Local Folders"}));
  for (const char* end : {".idx", ".lck", ".idx.jnl"}) EXPECT_FALSE(QFileInfo::exists(link + end)) << end;
}

// The root-name file's verb killed at each of its file operations in turn,
// or meeting a failed call at each, from no file, from a whole file with a
// cleared journal a killed run left beside it, and from a file marked
// unfinished: it answers true only for a list that reads whole, and its next
// run answers true with the list whole and nothing left beside it.
TEST_F(OutlookExpressTest, TheRootNameFileIsWholeAfterAnyKillOrFailedCall) {
  const QString path = out_ + "root";
  const std::string journal = (path + ".idx.jnl").toStdString();
  auto whole = [&] {
    QStringList read;
    return StringFile::ReadEntries(path, [&](const QString& e) { read << e; }, nullptr) &&
           read == QStringList({"Local Folders"});
  };
  auto mended = [&] { return GetOEFolderList(path) && whole() && !QFileInfo::exists(path + ".idx.jnl"); };
  const struct {
    const char* name;
    const char* journal;  // beside a whole file; null: no file at all
  } kStarts[] = {{"no file", nullptr}, {"a cleared journal", "\0\0\0\0"}, {"marked unfinished", "SFH1"}};
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.name);
    auto reset = [&] {
      for (const char* end : {"", ".idx", ".idx.jnl"}) QFile::remove(path + end);
      if (!start.journal) return;
      ASSERT_TRUE(GetOEFolderList(path));
      ASSERT_TRUE(nvtest::WriteFile(journal, std::string(start.journal, 4)));
    };
    int finished = -1;
    for (int nth = 1; finished != 0 && nth < 300; ++nth) {
      reset();
      finished = nvtest::RunKilledAt(nth, [&] { GetOEFolderList(path); });
      ASSERT_GE(finished, 0);
      EXPECT_TRUE(mended()) << "killed at operation " << nth;
    }
    EXPECT_EQ(finished, 0);
    bool failedEvery = false;
    for (int nth = 1; !failedEvery && nth < 300; ++nth) {
      reset();
      bool answered = false;
      {
        nvtest::FailedCallAt calls(nth);
        answered = GetOEFolderList(path);
        failedEvery = !calls.Failed();
      }
      if (answered) {
        EXPECT_TRUE(whole()) << "call " << nth << " failed";
      }
      EXPECT_TRUE(mended()) << "call " << nth << " failed";
    }
    EXPECT_TRUE(failedEvery);
  }
}

namespace {

// The Nth write into one file (named by the end of its path) fails, as on a
// full disk.
class FullDiskOnFile : public plat::PosixFileSystem {
 public:
  FullDiskOnFile(std::string suffix, int nth) : m_suffix(std::move(suffix)), m_nth(nth) { plat::SetFileSystem(this); }
  ~FullDiskOnFile() override { plat::SetFileSystem(nullptr); }
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
    if (path.size() >= m_suffix.size() && path.compare(path.size() - m_suffix.size(), m_suffix.size(), m_suffix) == 0 &&
        ++m_writes == m_nth) {
      errno = ENOSPC;
      return -1;
    }
    return PosixFileSystem::WriteAt(fd, data, size, offset);
  }

 private:
  std::string m_suffix;
  int m_nth;
  int m_writes = 0;
};

}  // namespace

// A folder tree that lost an entry fails, and its list is read as unfinished,
// never as a whole tree without that folder.
TEST_F(OutlookExpressTest, ATreeThatLostAnEntryFailsAndIsReadUnfinished) {
  {
    FullDiskOnFile full("/tree", 2);  // the second folder's bytes
    EXPECT_FALSE(GetOEFoldersTree(out_ + "tree"));
  }
  QStringList read;
  QString why;
  EXPECT_FALSE(StringFile::ReadEntries(out_ + "tree", [&](const QString& entry) { read << entry; }, &why));
  EXPECT_TRUE(why.contains("never finished")) << why.toStdString();
  EXPECT_EQ(read, QStringList({"0|Local Folders|-2", "3000000000|A||B|1", "2|Sent Items|0", "4|Deleted Items|0"}));
}

TEST_F(OutlookExpressTest, MessageListRecords) {
  ASSERT_TRUE(GetOEMessageList(1, out_ + "inbox"));
  // The message marked deleted has no record; an id of 2^31 is written signed;
  // dates are the sent time in UTC whatever the local zone.
  EXPECT_EQ(mailtest::ReadList(out_ + "inbox"),
            QStringList({"1|2009-01-02 03:04:05|x y z w|Bernard Leroy|0|" + Size("1-inbox/0001.eml"),
                         "-2147483648|2010-03-15 08:30:00|Big id|Lucie Moreau|1|" +
                             Size("1-inbox/2147483648.eml")}));
  ASSERT_TRUE(GetOEMessageList(2, out_ + "sent"));
  EXPECT_EQ(mailtest::ReadList(out_ + "sent"),
            QStringList({"1|2010-04-08 08:00:00|[no subject]|unknow|0|" + Size("2-sent/0001.eml")}));
  ASSERT_TRUE(GetOEMessageList(3000000000u, out_ + "projects"));
  EXPECT_EQ(mailtest::ReadList(out_ + "projects").size(), 1);

  // An unknown folder: false and no file.
  EXPECT_FALSE(GetOEMessageList(77, out_ + "none"));
  EXPECT_TRUE(mailtest::Logged("Impossible d'établir la liste des message Outlook Express, Folder ID: 77"));
  EXPECT_FALSE(QFile::exists(out_ + "none"));
}

TEST_F(OutlookExpressTest, CancelFlagStopsTheMessageList) {
  mailtest::SetCancel("1");
  EXPECT_FALSE(GetOEMessageList(1, out_ + "before"));
  EXPECT_TRUE(mailtest::Logged("KWMailAgent::GetOEMessageList -> Cancel_old()"));
  EXPECT_FALSE(QFile::exists(out_ + "before"));
  mailtest::SetCancel("0");
  // Set during the walk: the records so far stay.
  ax::SetCallHook([](const QString& type, const QString& member, const QString&) {
    if (type == "StoreFolder" && member == "FreeMessageProps") mailtest::SetCancel("1");
  });
  EXPECT_FALSE(GetOEMessageList(1, out_ + "during"));
  EXPECT_EQ(mailtest::ReadList(out_ + "during").size(), 1);
}

TEST_F(OutlookExpressTest, SaveCopiesTheMessageIn4095ByteReads) {
  QByteArray big = "Subject: big\r\n\r\n";
  big += QByteArray(10000 - big.size(), 'x');
  nvtest::WriteFile((root_ + "/1-inbox/0002.eml").toStdString(), big.toStdString());
  std::vector<int> reads;
  ax::SetCallHook([&](const QString& type, const QString& member, const QString&) {
    if (type == "Stream" && member == "Read") reads.push_back(1);
  });
  // An older, longer file at the path is replaced.
  nvtest::WriteFile((out_ + "big.eml").toStdString(), std::string(20000, 'o'));
  ASSERT_TRUE(SaveOEMessage(1, 2, out_ + "big.eml"));
  EXPECT_EQ(Bytes(out_ + "big.eml"), big);
  EXPECT_EQ(reads.size(), 4u);  // three with data, one that gives nothing
  ax::SetCallHook({});

  ASSERT_TRUE(SaveOEMessage(1, 2147483648u, out_ + "high.eml"));
  EXPECT_EQ(Bytes(out_ + "high.eml"), Bytes(root_ + "/1-inbox/2147483648.eml"));

  // A read that fails: false, and no part of a message under the name; a
  // file that stood there stays as it was.
  ax::AddFault({"Stream", "Read", "", ax::FaultKind::Fail, 1});
  EXPECT_FALSE(SaveOEMessage(1, 2, out_ + "cut.eml"));
  EXPECT_TRUE(mailtest::Logged("Folder ID: 1 Message ID: 2 pTextStream->Read FAILED"));
  EXPECT_FALSE(QFileInfo::exists(out_ + "cut.eml"));
  ax::ClearFaults();
  ax::AddFault({"Stream", "Read", "", ax::FaultKind::Fail, 1});
  EXPECT_FALSE(SaveOEMessage(1, 2, out_ + "big.eml"));
  EXPECT_EQ(Bytes(out_ + "big.eml"), big);
}

TEST_F(OutlookExpressTest, SaveFailures) {
  EXPECT_FALSE(SaveOEMessage(1, 99, out_ + "a.eml"));
  EXPECT_TRUE(mailtest::Logged("Folder ID: 1 Message ID: 99 m_pStoreFolder->OpenMessage FAILED"));
  EXPECT_FALSE(SaveOEMessage(55, 1, out_ + "a.eml"));
  EXPECT_TRUE(mailtest::Logged("Folder ID: 55 Message ID: 1 m_pStoreNamespace->OpenFolder FAILED"));
  EXPECT_FALSE(QFile::exists(out_ + "a.eml"));
  EXPECT_FALSE(SaveOEMessage(1, 1, out_ + "no/such/folder.eml"));
  EXPECT_TRUE(mailtest::Logged("SaveOEMessage > fopen_s couldn't create destination file: " + out_ + "no/such/folder.eml"));
  ax::AddFault({"StoreNamespace", "new", ""});
  EXPECT_FALSE(SaveOEMessage(1, 1, out_ + "a.eml"));
  EXPECT_TRUE(mailtest::Logged("Impossible de sauvegarder le message Outlook Express, CoCreateInstance FAILED"));
}

TEST_F(OutlookExpressTest, RestoreCommitsANewMessage) {
  ASSERT_TRUE(SaveOEMessage(1, 1, out_ + "one.eml"));
  ASSERT_TRUE(RestoreOEMessage(out_ + "one.eml", 3000000000u));
  ASSERT_EQ(Messages(3000000000u), 2);
  EXPECT_TRUE(mailtest::ReadList(out_ + "count")[1].startsWith("2|2009-01-02 03:04:05|x y z w|Bernard Leroy|"));
  // An empty source gives an empty message.
  nvtest::WriteFile((out_ + "empty.eml").toStdString(), "");
  ASSERT_TRUE(RestoreOEMessage(out_ + "empty.eml", 2));
  ASSERT_EQ(Messages(2), 2);
  EXPECT_TRUE(mailtest::ReadList(out_ + "count")[1].endsWith("|[no subject]|unknow|0|0"));
  // Above the highest id of the folder, 2^31 + 1 (its deleted message's).
  ASSERT_TRUE(RestoreOEMessage(out_ + "one.eml", 1));
  EXPECT_TRUE(QFile::exists(root_ + "/1-inbox/2147483650.eml"));
}

TEST_F(OutlookExpressTest, RestoreFailuresCommitNothing) {
  ASSERT_TRUE(SaveOEMessage(1, 1, out_ + "one.eml"));
  EXPECT_FALSE(RestoreOEMessage(out_ + "missing.eml", 2));
  EXPECT_TRUE(mailtest::Logged("le fichier eml source n'existe pas"));
  // A source that exists but cannot be read is not committed as an empty message.
  QDir().mkpath(out_ + "folder.eml");
  EXPECT_FALSE(RestoreOEMessage(out_ + "folder.eml", 2));
  EXPECT_FALSE(RestoreOEMessage(out_ + "one.eml", 55));
  for (const char* member : {"CreateStream", "CommitStream"}) {
    ax::ClearFaults();
    ax::AddFault({"StoreFolder", member, ""});
    EXPECT_FALSE(RestoreOEMessage(out_ + "one.eml", 2)) << member;
  }
  ax::ClearFaults();
  ax::AddFault({"Stream", "Write", ""});
  EXPECT_FALSE(RestoreOEMessage(out_ + "one.eml", 2));
  ax::ClearFaults();
  EXPECT_EQ(Messages(2), 1);
}

TEST_F(OutlookExpressTest, CompactCheckCountIsSetInTheKeysThatExist) {
  auto dword = [](const char* key, uint32_t* value) {
    plat::RegKey k;
    if (plat::RegKey::Open(plat::RegRoot::CurrentUser, key, plat::kKeyRead, k) != plat::kSuccess) return false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (k.QueryValue("Compact Check Count", &type, &data) != plat::kSuccess || type != plat::kRegDword ||
        data.size() != 4)
      return false;
    std::memcpy(value, data.data(), 4);
    return true;
  };
  const char* mail = "Software\\Microsoft\\Windows Mail";
  const char* express = "Identities\\{1D2E}\\Software\\Microsoft\\Outlook Express\\5.0";
  SetCompactCheckCount();
  uint32_t value = 0;
  EXPECT_FALSE(dword(mail, &value));  // keys that do not exist are not made
  plat::RegKey k;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::CurrentUser, mail, plat::kKeyAllAccess, k), plat::kSuccess);
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::CurrentUser, express, plat::kKeyAllAccess, k), plat::kSuccess);
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::CurrentUser, "Identities", plat::kKeyAllAccess, k), plat::kSuccess);
  ASSERT_EQ(k.SetValue("Default User ID", plat::kRegSz, "{1D2E}", 6), plat::kSuccess);
  const uint32_t zero = 0;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::CurrentUser, mail, plat::kKeyAllAccess, k), plat::kSuccess);
  ASSERT_EQ(k.SetValue("Compact Check Count", plat::kRegDword, &zero, 4), plat::kSuccess);
  ASSERT_TRUE(GetOEMessageList(1, out_ + "list"));
  ASSERT_TRUE(dword(mail, &value));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(dword(express, &value));
  EXPECT_EQ(value, 1u);
}

}  // namespace
