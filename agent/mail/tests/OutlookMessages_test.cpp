// Listing, saving and restoring the messages of Outlook folders over a copy of
// the sample store.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ctime>

#include "MailTestSupport.h"
#include "TestSupport.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutlookMessages.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/AxObject.h"

namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class OutlookMessagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("TZ", "UTC");  // the store's dates are read as local time
    tzset();
  }
  void SetUp() override {
    ax::CoInitialize();
    mailtest::BootCentre();
    root_ = mailtest::InstallSampleStore();
    mailtest::SetCancel("0");
    dllBaseName = "Redemption.";
    safeClassPrefix = "Safe";
    out_ = QString::fromStdString(nvtest::MakeTempDir("out")) + "/";
    ASSERT_TRUE(OpenOutlookSession());
  }
  void TearDown() override {
    CloseOutlookSession();
    ax::SetCallHook({});
    ax::ClearFaults();
    ax::CoUninitialize();
  }
  // A folder of the default store by path; it belongs to the session.
  AxObject* Folder(const QString& path) {
    AxObject* root = OutlookSessionNamespace();
    return FolderToMAPIFolder(path, root) ? root : nullptr;
  }
  QString Size(const QString& file) { return QString::number(QFileInfo(root_ + file).size()); }
  QString root_, out_;
};

TEST_F(OutlookMessagesTest, ListHasOneRecordPerMailWithGapsAndEscapes) {
  ASSERT_TRUE(GetOutlookMessagesList(Folder("Personal Folders\\Inbox"), out_ + "inbox"));
  // Position 3 is a meeting request: no record, and the indexes keep their gap.
  EXPECT_EQ(mailtest::ReadList(out_ + "inbox"),
            QStringList({"1|2011-03-04 05:06:07|Quarterly figures|Alice Martin|0|" + Size("/1-personal/Inbox/0001.eml"),
                         QString::fromUtf8("2|2011-03-07 08:30:00|R\xC3\xA9union de lundi|Claire Dubois|1|") +
                             Size("/1-personal/Inbox/0002.eml"),
                         "4|2011-03-08 18:00:00|a-b-c-d|reports@example.org|0|" + Size("/1-personal/Inbox/0004.eml")}));
  EXPECT_TRUE(mailtest::Logged(" GetOutlookMessagesList() for folder \\\\Personal Folders\\Inbox"));
  EXPECT_TRUE(mailtest::Logged(" GetOutlookMessagesList() > listing 4 messages"));

  // No subject, no sender, a message of size 0 and a "|" in a sender's name,
  // which stays as it is: the record's fields are read from both ends.
  ASSERT_TRUE(GetOutlookMessagesList(Folder("Personal Folders\\Deleted Items"), out_ + "deleted"));
  const QStringList deleted = mailtest::ReadList(out_ + "deleted");
  EXPECT_EQ(deleted, QStringList({"1|2011-03-09 08:00:00|[no subject]|[unknown]|0|" +
                                      Size("/1-personal/Deleted Items/0001.eml"),
                                  "3|2011-03-10 11:00:00|Devis|Dupont | Fils|0|" +
                                      Size("/1-personal/Deleted Items/0003.eml")}));
  ASSERT_EQ(deleted.size(), 2);
  EXPECT_EQ(deleted[1].split('|').size(), 7);

  ASSERT_TRUE(GetOutlookMessagesList(Folder("Archives\\2011"), out_ + "empty"));
  EXPECT_TRUE(QFile::exists(out_ + "empty"));
  EXPECT_TRUE(mailtest::ReadList(out_ + "empty").isEmpty());
  EXPECT_TRUE(mailtest::Logged(" GetOutlookMessagesList() > no message found in this folder"));
}

TEST_F(OutlookMessagesTest, ListFailuresAndCancel) {
  EXPECT_FALSE(GetOutlookMessagesList(nullptr, out_ + "none"));
  EXPECT_FALSE(QFile::exists(out_ + "none"));
  EXPECT_TRUE(mailtest::Logged("GetOutlookMessagesList -> bad par_folder"));

  ax::AddFault({"Folder", "Items", "Inbox", ax::FaultKind::Fail});
  EXPECT_FALSE(GetOutlookMessagesList(Folder("Personal Folders\\Inbox"), out_ + "noitems"));
  EXPECT_TRUE(mailtest::Logged("GetOutlookMessagesList -> can't retrieve par_folder Items"));
  ax::ClearFaults();

  dllBaseName = "Nothing.";
  EXPECT_FALSE(GetOutlookMessagesList(Folder("Personal Folders\\Inbox"), out_ + "nosafe"));
  EXPECT_TRUE(mailtest::Logged("GetOutlookMessagesList -> can't instanciate Redemption object"));
  EXPECT_TRUE(QFile::exists(out_ + "nosafe"));
  EXPECT_TRUE(mailtest::ReadList(out_ + "nosafe").isEmpty());
  dllBaseName = "Redemption.";

  // A folder of 400: the cancel set while position 249 is fetched stops the
  // walk before position 250.
  const QString big = root_ + "/2-archives/2011";
  const QByteArray message = Bytes(root_ + "/1-personal/Inbox/0001.eml");
  for (int i = 1; i <= 400; ++i) {
    QFile f(big + QString("/%1.eml").arg(i, 4, 10, QChar('0')));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(message) == message.size());
  }
  int fetched = 0;
  ax::SetCallHook([&](const QString& type, const QString& member, const QString&) {
    if (type == "Items" && member == "item" && ++fetched == 249) mailtest::SetCancel("1");
  });
  EXPECT_FALSE(GetOutlookMessagesList(Folder("Archives\\2011"), out_ + "cut"));
  const QStringList cut = mailtest::ReadList(out_ + "cut");
  ASSERT_EQ(cut.size(), 249);
  EXPECT_TRUE(cut.last().startsWith("249|"));
  EXPECT_TRUE(mailtest::Logged("scanning message 200"));
  EXPECT_FALSE(mailtest::Logged("scanning message 300"));
}

TEST_F(OutlookMessagesTest, SaveWritesTheStoredMessage) {
  AxObject* inbox = Folder("Personal Folders\\Inbox");
  ASSERT_TRUE(SaveOutlookMessage(inbox, 2, out_ + "two.eml"));
  EXPECT_EQ(Bytes(out_ + "two.eml"), Bytes(root_ + "/1-personal/Inbox/0002.eml"));

  struct Case {
    int index;
    const char* logged;
  } cases[] = {{0, "SaveOutlookMessage -> email ID 0 not found into this folder"},
               {5, "SaveOutlookMessage -> can't retrieve messages count for this folder"},
               {3, "SaveOutlookMessage -> this object is not an email"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(SaveOutlookMessage(inbox, c.index, out_ + "bad.eml")) << c.index;
    EXPECT_TRUE(mailtest::Logged(c.logged)) << c.logged;
    EXPECT_FALSE(QFile::exists(out_ + "bad.eml"));
  }
  EXPECT_FALSE(SaveOutlookMessage(nullptr, 1, out_ + "bad.eml"));
  EXPECT_TRUE(mailtest::Logged("SaveOutlookMessage -> bad par_folder"));

  // A file left from before does not count as this save's: when the safe item
  // writes nothing, the answer is false, and the file stays as it was.
  nvtest::WriteFile((out_ + "stale.eml").toStdString(), "old");
  ax::AddFault({"SafeMailItem", "SaveAs", "", ax::FaultKind::NoWrite});
  EXPECT_FALSE(SaveOutlookMessage(inbox, 1, out_ + "stale.eml"));
  EXPECT_EQ(Bytes(out_ + "stale.eml"), "old");
}

TEST_F(OutlookMessagesTest, RestoreStoresANewMessageOrNothing) {
  AxObject* target = Folder("Archives\\2011");
  const QString source = root_ + "/1-personal/Inbox/0002.eml";
  ASSERT_TRUE(RestoreOutlookMessage(target, source));
  EXPECT_TRUE(mailtest::Logged("RestoreOutlookMessage -> msg->dynamicCall(\"Move(IDispatch*)\", par_folder) done"));
  ASSERT_TRUE(SaveOutlookMessage(target, 1, out_ + "back.eml"));
  EXPECT_EQ(Bytes(out_ + "back.eml"), Bytes(source));

  EXPECT_FALSE(RestoreOutlookMessage(target, out_ + "missing.eml"));
  EXPECT_FALSE(RestoreOutlookMessage(nullptr, source));
  // A file the safe item cannot take leaves no empty message behind.
  nvtest::WriteFile((out_ + "empty.eml").toStdString(), "");
  EXPECT_FALSE(RestoreOutlookMessage(target, out_ + "empty.eml"));
  EXPECT_TRUE(mailtest::Logged("RestoreOutlookMessage -> can't import eml into Redemption.SafeMailItem"));
  ax::AddFault({"SafeMailItem", "import", "", ax::FaultKind::NoWrite});
  EXPECT_FALSE(RestoreOutlookMessage(target, source));
  ax::ClearFaults();
  AxObject* items = target->querySubObject("Items");
  EXPECT_EQ(items->property("Count").toInt(), 1);

  // Into a folder that the restore creates first.
  AxObject* made = CreateOutlookFolder("Archives\\2012\\March");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(RestoreOutlookMessage(made, source));
  EXPECT_EQ(made->querySubObject("Items")->property("Count").toInt(), 1);
}

}  // namespace

// A restore into a folder that does not exist yet creates it, for a newer
// Outlook (paths from the default store's root) and an older one (paths from
// above the stores).
TEST(OutlookMessagesVersions, RestoreIntoACreatedFolder) {
  struct Case {
    const char* curVer;
    const char* path;
  } cases[] = {{"Outlook.Application.14", "Inbox\\Restored\\Mail"},
               {"Outlook.Application.11", "Personal Folders\\Inbox\\Restored\\Mail"}};
  for (const Case& c : cases) {
    ax::CoInitialize();
    mailtest::BootCentre();
    const QString root = mailtest::InstallSampleStore(c.curVer);
    dllBaseName = "Redemption.";
    safeClassPrefix = "Safe";
    AxObject* folder = CreateOutlookFolder(c.path);
    ASSERT_NE(folder, nullptr) << c.curVer;
    EXPECT_EQ(folder->property("FolderPath").toString(), "\\\\Personal Folders\\Inbox\\Restored\\Mail");
    EXPECT_TRUE(RestoreOutlookMessage(folder, root + "/1-personal/Inbox/0001.eml")) << c.curVer;
    EXPECT_EQ(Bytes(root + "/1-personal/Inbox/Restored/Mail/0001.eml"), Bytes(root + "/1-personal/Inbox/0001.eml"));
    CloseOutlookSession();
    ax::CoUninitialize();
  }
}
