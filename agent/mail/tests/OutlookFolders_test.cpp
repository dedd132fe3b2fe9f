// Outlook session, cancel flag and folder paths over a copy of the sample store.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "MailTestSupport.h"
#include "TestSupport.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/AxObject.h"

namespace {

class OutlookFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ax::CoInitialize();
    mailtest::BootCentre();
    root_ = mailtest::InstallSampleStore();
    mailtest::SetCancel("0");  // tests of one process share the registry
    out_ = QString::fromStdString(nvtest::MakeTempDir("out")) + "/";
  }
  void TearDown() override {
    CloseOutlookSession();
    ax::SetCallHook({});
    ax::ClearFaults();
    ax::CoUninitialize();
  }
  QString root_, out_;
};

const QStringList kSampleTree = {
    "2|Personal Folders|0", "3|Deleted Items|2", "4|Inbox|2", "5|Projects|4", "6|Archive 2011|5",
    "5|Sent Items|2",       "3|Archives|0",      "4|2010|3",  "5|2011|3"};

TEST_F(OutlookFoldersTest, FolderTreeListsMailFoldersDepthFirst) {
  ASSERT_TRUE(GetOutlookFoldersList(out_ + "tree"));
  // Calendar and Contacts are no mail folders: neither they nor the mail
  // folder below Contacts appear.
  EXPECT_EQ(mailtest::ReadList(out_ + "tree"), kSampleTree);
  EXPECT_EQ(OutlookSessionApplication(), nullptr);  // the session is closed again
  EXPECT_TRUE(mailtest::Logged("GetOutlookFoldersList() -> namespace OK, adding folders"));
}

// A stored name with a zero in it is the name up to the zero: the list entry
// reads back whole, its parent field included, and the folder is found by the
// name the list gives.
TEST_F(OutlookFoldersTest, NameWithAZeroEndsThere) {
  nvtest::WriteFile((root_ + "/1-personal/Inbox/Projects/.folder").toStdString(),
                    std::string("Name=Proj|ects") + '\0' + "tail|9\n");
  ASSERT_TRUE(GetOutlookFoldersList(out_ + "tree"));
  QStringList expected = kSampleTree;
  expected[3] = "5|Proj||ects|4";
  EXPECT_EQ(mailtest::ReadList(out_ + "tree"), expected);
  EXPECT_TRUE(OutlookFolderExists("Inbox\\Proj|ects\\Archive 2011"));
}

TEST_F(OutlookFoldersTest, CancelFlagStopsTheWalk) {
  for (const char* notSet : {"0", "true", "1 "}) {
    mailtest::SetCancel(notSet);
    EXPECT_TRUE(GetOutlookFoldersList(out_ + "tree")) << notSet;
  }
  mailtest::SetCancel("1");
  QFile::remove(out_ + "tree2");
  EXPECT_FALSE(GetOutlookFoldersList(out_ + "tree2"));
  EXPECT_FALSE(QFile::exists(out_ + "tree2"));

  // Set during the walk: the list keeps what was written, and the answer is
  // false, as for the message listings.
  mailtest::SetCancel("0");
  ax::SetCallHook([](const QString& type, const QString& member, const QString& name) {
    if (type == "Folder" && member == "Name" && name == "Projects") mailtest::SetCancel("1");
  });
  EXPECT_FALSE(GetOutlookFoldersList(out_ + "tree3"));
  EXPECT_EQ(mailtest::ReadList(out_ + "tree3"), kSampleTree.mid(0, 4));
}

TEST_F(OutlookFoldersTest, PathsResolveByExactNamesThroughMailFolders) {
  ASSERT_TRUE(OpenOutlookSession());
  struct Case {
    const char* path;
    bool resolves;
    const char* folderPath;
  } cases[] = {
      {"Personal Folders\\Inbox\\Projects", true, "\\\\Personal Folders\\Inbox\\Projects"},
      {"\"/Personal Folders/Inbox/Projects\\\\\"", true, "\\\\Personal Folders\\Inbox\\Projects"},
      {"Archives\\2010", true, "\\\\Archives\\2010"},
      {"Personal Folders\\inbox", false, nullptr},
      {"Personal Folders\\Contacts\\Old", false, nullptr},
      {"Personal Folders\\\\Inbox", false, nullptr},
      {"/", false, nullptr},
      {"//", false, nullptr},
  };
  for (const Case& c : cases) {
    AxObject* root = OutlookSessionNamespace();
    EXPECT_EQ(FolderToMAPIFolder(c.path, root), c.resolves) << c.path;
    if (c.resolves) EXPECT_EQ(root->property("FolderPath").toString(), c.folderPath) << c.path;
    else EXPECT_EQ(root, OutlookSessionNamespace()) << c.path;
  }
  // From a store's root folder; an empty path or a lone backslash from an
  // object without a path gives that object.
  AxObject* inbox = OutlookSessionNamespace()->querySubObject("GetDefaultFolder(int)", 6);
  AxObject* store = inbox->querySubObject("Parent");
  AxObject* found = store;
  EXPECT_TRUE(FolderToMAPIFolder("Personal Folders\\Sent Items", found));
  EXPECT_EQ(found->property("Name").toString(), "Sent Items");
  for (const char* self : {"", "\\"}) {
    AxObject* ns = OutlookSessionNamespace();
    EXPECT_TRUE(FolderToMAPIFolder(self, ns));
    EXPECT_EQ(ns, OutlookSessionNamespace());
  }
  AxObject* none = nullptr;
  EXPECT_FALSE(FolderToMAPIFolder("Archives", none));
  EXPECT_TRUE(mailtest::Logged("FolderToMAPIFolder -> passed NULL par_MAPIFolder"));
}

TEST_F(OutlookFoldersTest, FirstFolderOfANameDecides) {
  // Two stores shown as "Same"; the wanted folder lies below the second.
  QDir(root_).mkpath("3-same/Mail");
  QDir(root_).mkpath("4-same/Wanted");
  nvtest::WriteFile((root_ + "/3-same/.folder").toStdString(), "Name=Same\n");
  nvtest::WriteFile((root_ + "/4-same/.folder").toStdString(), "Name=Same\n");
  ASSERT_TRUE(OpenOutlookSession());
  AxObject* ns = OutlookSessionNamespace();
  EXPECT_FALSE(FolderToMAPIFolder("Same\\Wanted", ns));
  EXPECT_TRUE(FolderToMAPIFolder("Same\\Mail", ns));
}

TEST_F(OutlookFoldersTest, PersonalFoldersName) {
  ASSERT_TRUE(GetPersonalFoldersName(out_ + "pf"));
  EXPECT_EQ(nvtest::ReadFile((out_ + "pf").toStdString()), "Personal Folders|#|Archives");
  EXPECT_EQ(OutlookSessionApplication(), nullptr);
  // An existing file with content is the answer; Outlook is not asked.
  ax::AddFault({"Outlook.Application", "new", "", ax::FaultKind::Fail});
  EXPECT_TRUE(GetPersonalFoldersName(out_ + "pf"));
  ax::ClearFaults();
  // An empty one is rewritten; a first top-level folder that holds no mail
  // leaves the text starting with the separator.
  nvtest::WriteFile((out_ + "pf").toStdString(), "");
  ax::AddFault({"Folder", "DefaultItemType", "Personal Folders", ax::FaultKind::Fail});
  EXPECT_TRUE(GetPersonalFoldersName(out_ + "pf"));
  EXPECT_EQ(nvtest::ReadFile((out_ + "pf").toStdString()), "|#|Archives");
  ax::ClearFaults();
  // A folder has a size but no content: it is no answer, and no file is
  // made in its place.
  ASSERT_TRUE(QDir().mkpath(out_ + "folder/inside"));
  EXPECT_FALSE(GetPersonalFoldersName(out_ + "folder"));
  EXPECT_TRUE(QFileInfo(out_ + "folder/inside").isDir());
}

TEST_F(OutlookFoldersTest, FolderExists) {
  for (const char* yes : {"Inbox", "Personal Folders\\Inbox", "Inbox/Projects/Archive 2011", "", "/"})
    EXPECT_TRUE(OutlookFolderExists(yes)) << yes;
  for (const char* no : {"Archives\\2010", "Inbox\\Nope", "Calendar"}) EXPECT_FALSE(OutlookFolderExists(no)) << no;
  EXPECT_EQ(OutlookSessionApplication(), nullptr);
}

TEST_F(OutlookFoldersTest, CreateFolderAddsMissingLevels) {
  AxObject* b = CreateOutlookFolder("Inbox\\A\\B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->property("FolderPath").toString(), "\\\\Personal Folders\\Inbox\\A\\B");
  EXPECT_TRUE(QFileInfo(root_ + "/1-personal/Inbox/A/B").isDir());
  EXPECT_NE(OutlookSessionApplication(), nullptr);  // the session stays open
  CloseOutlookSession();
  // An existing path adds nothing; the empty path is the default store's root folder.
  AxObject* again = CreateOutlookFolder("Personal Folders/Inbox/A/B");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(QDir(root_ + "/1-personal/Inbox/A").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"B"});
  AxObject* top = CreateOutlookFolder("");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->property("Name").toString(), "Personal Folders");
  CloseOutlookSession();

  // A failing level leaves the levels added before it.
  ax::AddFault({"Folders", "Add", "C", ax::FaultKind::Fail});
  EXPECT_EQ(CreateOutlookFolder("Inbox\\C\\D"), nullptr);
  // The level that failed is named, and only that one.
  EXPECT_TRUE(mailtest::Logged("CreateOutlookFolder() fail to create D"));
  EXPECT_FALSE(mailtest::Logged("CreateOutlookFolder() fail to create C"));
  EXPECT_TRUE(QFileInfo(root_ + "/1-personal/Inbox/C").isDir());
  EXPECT_EQ(OutlookSessionApplication(), nullptr);
}

TEST(OutlookFoldersOlder, OlderOutlookTakesPathsFromAboveTheStores) {
  for (const char* curVer : {"Outlook.Application.12", "Outlook.Application", "Outlook.Application.x", ""}) {
    ax::CoInitialize();
    mailtest::BootCentre();
    const QString root = mailtest::InstallSampleStore(curVer);
    AxObject* b = CreateOutlookFolder("Inbox\\A\\B");
    ASSERT_NE(b, nullptr) << curVer;
    // No store is called Inbox: a new top-level folder of that name is added.
    EXPECT_EQ(b->property("FolderPath").toString(), "\\\\Inbox\\A\\B") << curVer;
    CloseOutlookSession();
    ax::CoUninitialize();
  }
}

TEST_F(OutlookFoldersTest, SessionAndFolderFailuresAreLogged) {
  struct Case {
    ax::Fault fault;
    const char* logged;
  } cases[] = {
      {{"Outlook.Application", "new", "", ax::FaultKind::Fail}, "KWMailAgent.exe -> can't instanciate Outlook.Application"},
      {{"Application", "GetNameSpace", "", ax::FaultKind::Null}, "KWMailAgent.exe -> can't get MAPI NameSpace"},
      {{"Namespace", "GetDefaultFolder", "", ax::FaultKind::Fail}, "GetPersonalFoldersName() -> can't retrieve MAPI Folders"},
      {{"Folder", "Parent", "Personal Folders", ax::FaultKind::Fail}, "GetPersonalFoldersName() -> can't retrieve personnals folders"},
      {{"Namespace", "Folders", "", ax::FaultKind::Fail}, "GetPersonalFoldersName() -> can't find any subfolder in root"},
  };
  for (const Case& c : cases) {
    ax::ClearFaults();
    mailtest::Lines().clear();
    ax::AddFault(c.fault);
    EXPECT_FALSE(GetPersonalFoldersName(out_ + "pf")) << c.logged;
    EXPECT_TRUE(mailtest::Logged(c.logged)) << c.logged;
    EXPECT_EQ(OutlookSessionApplication(), nullptr) << c.logged;
  }
  ax::ClearFaults();
  ax::AddFault({"Folder", "Parent", "Inbox", ax::FaultKind::Fail});
  EXPECT_FALSE(OutlookFolderExists("Inbox"));
  EXPECT_TRUE(mailtest::Logged("OutlookFolderExists -> can't retrieve personnals folders"));
  EXPECT_EQ(CreateOutlookFolder("Inbox\\X"), nullptr);
  EXPECT_TRUE(mailtest::Logged("CreateOutlookFolder -> can't retrieve personnals folders"));
  // A folder whose sub-folders cannot be had ends its level; the walk goes on.
  ax::ClearFaults();
  ax::AddFault({"Folder", "Folders", "Inbox", ax::FaultKind::Fail});
  ASSERT_TRUE(GetOutlookFoldersList(out_ + "tree"));
  EXPECT_EQ(mailtest::ReadList(out_ + "tree"),
            QStringList({"2|Personal Folders|0", "3|Deleted Items|2", "4|Inbox|2", "5|Sent Items|2",
                         "3|Archives|0", "4|2010|3", "5|2011|3"}));
}

}  // namespace
