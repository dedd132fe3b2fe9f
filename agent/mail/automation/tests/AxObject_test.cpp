// The automation stand-in over a copy of the sample store.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimeZone>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <ctime>

#include "FaultyFileSystem.h"
#include "TestSupport.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/MailStoreClasses.h"
#include "agent/mail/automation/OEStore.h"

namespace {

// Each test gets its own copy of the store, so it may add, delete and damage files without
// touching the samples or another test.
class AxStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Dates are given in local time: the zone is fixed so that texts are known.
    qputenv("TZ", "UTC");
    // Makes the C library take up the changed variable; setting it alone need not change the zone
    // in use.
    tzset();
  }
  // COM comes first because creating an automation object without it ends the process. The classes
  // are then registered over the fresh copy.
  void SetUp() override {
    ASSERT_GE(ax::CoInitialize(), 0);
    root_ = QString::fromStdString(nvtest::MakeTempDir("store")) + "/mailstore";
    std::filesystem::copy(std::string(NV_SAMPLES_DIR) + "/mailstore", root_.toStdString(),
                          std::filesystem::copy_options::recursive);
    ASSERT_TRUE(ax::InstallOutlook(root_));
    ASSERT_TRUE(ax::RegisterSafeItems());
  }
  // The application must go before COM does: releasing it afterwards ends the process, as the
  // death test below shows. Faults are cleared so that none strikes in the next test.
  void TearDown() override {
    app_.reset();
    ax::ClearFaults();
    ax::CoUninitialize();
  }
  // Replaces the application on each call, which deletes all objects fetched below the former one.
  // The returned pointer belongs to app_ and must not be deleted or used after it is reset.
  AxObject* Namespace() {
    app_ = std::make_unique<AxObject>("Outlook.Application");
    return app_->querySubObject("getnamespace(char*)", "MAPI");
  }
  QString root_;
  std::unique_ptr<AxObject> app_;
};

TEST_F(AxStoreTest, WalksStoresAndFoldersByMemberNames) {
  AxObject* ns = Namespace();
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->parent(), app_.get());  // fetched objects belong to their fetcher
  AxObject* stores = ns->querySubObject("Folders");
  ASSERT_NE(stores, nullptr);
  EXPECT_EQ(stores->property("Count").toInt(), 2);
  // Member names match in any case, so "item" and "Item" reach the same member, as do "Name" and
  // "name" below. Positions start at 1.
  AxObject* personal = stores->querySubObject("item(int)", 1);
  AxObject* archives = stores->querySubObject("Item(int)", 2);
  EXPECT_EQ(personal->property("Name").toString(), "Personal Folders");
  EXPECT_EQ(archives->property("name").toString(), "Archives");
  // The four backslashes of the literal are two in the path, which begins with the store's shown
  // name.
  EXPECT_EQ(personal->property("FolderPath").toString(), "\\\\Personal Folders");
  // Positions 3 and 0 lie just outside the two stores. A failed call gives a null pointer, not an
  // empty object.
  EXPECT_FALSE(stores->querySubObject("item(int)", 3));
  EXPECT_FALSE(stores->querySubObject("item(int)", 0));

  // Folder number 6 is the inbox, whose default item type 0 is a message; number 10 further down
  // is the contacts folder, with type 2.
  AxObject* inbox = ns->querySubObject("GetDefaultFolder(int)", 6);
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->property("FolderPath").toString(), "\\\\Personal Folders\\Inbox");
  EXPECT_EQ(inbox->property("DefaultItemType").toInt(), 0);
  AxObject* top = inbox->querySubObject("Parent");
  EXPECT_EQ(top->property("Name").toString(), "Personal Folders");
  AxObject* above = top->querySubObject("Parent");  // the namespace: no name, no path
  EXPECT_FALSE(above->property("Name").isValid());
  EXPECT_FALSE(above->property("FolderPath").isValid());
  EXPECT_EQ(above->querySubObject("Folders")->property("Count").toInt(), 2);

  AxObject* contacts = ns->querySubObject("GetDefaultFolder(int)", 10);
  EXPECT_EQ(contacts->property("DefaultItemType").toInt(), 2);
  EXPECT_FALSE(ns->querySubObject("GetDefaultFolder(int)", 99));
  EXPECT_FALSE(inbox->property("NoSuchProperty").isValid());

  // A QPointer turns null when its object is destroyed, so it can be tested safely after the
  // application is gone, where the plain pointer would dangle.
  QPointer<AxObject> watch = inbox;
  app_.reset();  // releases everything fetched below it
  EXPECT_TRUE(watch.isNull());
}

TEST_F(AxStoreTest, MessagesReadThroughItemsAndTheSafeItem) {
  AxObject* inbox = Namespace()->querySubObject("GetDefaultFolder(int)", 6);
  AxObject* items = inbox->querySubObject("Items");
  ASSERT_EQ(items->property("Count").toInt(), 4);
  AxObject* first = items->querySubObject("item(int)", 1);
  // The message's class number, 43, is the default given when no properties file says otherwise.
  // The third item is neither message nor contact, so its 53 comes out of its own file.
  EXPECT_EQ(first->property("Class").toInt(), 43);
  EXPECT_EQ(first->property("Subject").toString(), "Quarterly figures");
  EXPECT_EQ(first->property("SentOn").toString(), "2011-03-04T05:06:07");  // local time: TZ is UTC
  // With no kept Size, the size is the number of bytes in the message file.
  EXPECT_EQ(first->property("Size").toLongLong(),
            QFileInfo(root_ + "/1-personal/Inbox/0001.eml").size());
  EXPECT_FALSE(first->property("SenderName").isValid());  // guarded in the object model
  EXPECT_EQ(items->querySubObject("item(int)", 3)->property("Class").toInt(), 53);

  AxObject safe("Redemption.SafeMailItem");
  ASSERT_FALSE(safe.isNull());
  // Hands the item to the safe object, which may read the sender that the item itself has just
  // refused.
  safe.dynamicCall("SetItem(IDispatch*)", first->asVariant());
  EXPECT_EQ(safe.property("SenderName").toString(), "Alice Martin");
  EXPECT_EQ(safe.querySubObject("Attachments")->property("Count").toInt(), 0);
  AxObject* second = items->querySubObject("item(int)", 2);
  // The same safe object takes a second item; the reads that follow must come from it and not from
  // the first.
  safe.dynamicCall("SetItem(IDispatch*)", second->asVariant());
  EXPECT_EQ(safe.property("SenderName").toString(), "Claire Dubois");
  // The two escaped bytes are one accented letter in UTF-8, so the encoded subject has to arrive
  // decoded.
  EXPECT_EQ(safe.property("Subject").toString(), QString::fromUtf8("R\xC3\xA9union de lundi"));
  EXPECT_EQ(safe.querySubObject("Attachments")->property("Count").toInt(), 2);

  const QString out = QString::fromStdString(nvtest::MakeTempDir("out")) + "/m.eml";
  // Code 1024 saves a message. The copy must equal the stored file byte for byte, so nothing may
  // be parsed and written anew.
  safe.dynamicCall("SaveAs(char*,dword)", out.toLatin1(), 1024);
  QFile a(out), b(root_ + "/1-personal/Inbox/0002.eml");
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());
}

TEST_F(AxStoreTest, ImportAndMoveStoreANewMessage) {
  AxObject* ns = Namespace();
  // Goes to the second folder of the second store; the name is checked at once so that a changed
  // sample fails here and not further on.
  AxObject* target = ns->querySubObject("Folders")->querySubObject("item(int)", 2)->querySubObject("Folders")->querySubObject("item(int)", 2);
  ASSERT_EQ(target->property("Name").toString(), "2011");
  AxObject* items = target->querySubObject("Items");
  ASSERT_EQ(items->property("Count").toInt(), 0);
  // The new item has no file yet. Import fills it through the safe object, and only Move stores it
  // in the folder.
  AxObject* fresh = items->querySubObject("Add(int)", 0);
  ASSERT_NE(fresh, nullptr);
  AxObject safe("Redemption.SafeMailItem");
  safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
  safe.dynamicCall("import(char*,dword)", (root_ + "/1-personal/Inbox/0001.eml").toLatin1(), 1024);
  safe.dynamicCall("Move(IDispatch*)", target->asVariant());
  // The collection fetched before the move is asked again: it lists the folder on each call, so it
  // sees the new file.
  ASSERT_EQ(items->property("Count").toInt(), 1);
  EXPECT_EQ(items->querySubObject("item(int)", 1)->property("Subject").toString(), "Quarterly figures");
}

TEST_F(AxStoreTest, ContactsAndFolderCreation) {
  AxObject* ns = Namespace();
  // Type 2 asks for a contact. Namespace() must have run before, since it is what creates app_.
  AxObject* contact = app_->querySubObject("CreateItem(dword)", 2);
  ASSERT_NE(contact, nullptr);
  EXPECT_TRUE(contact->setProperty("FullName", "Zoe Zed"));
  EXPECT_TRUE(contact->setProperty("Email1Address", "zoe@example.org"));
  EXPECT_FALSE(contact->setProperty("NoSuchProperty", "x"));
  contact->dynamicCall("Save()");
  AxObject* list = ns->querySubObject("GetDefaultFolder(int)", 10)->querySubObject("Items");
  // Saving without a folder puts the contact into the default contacts folder. The samples hold
  // three, so the new one is fourth and last.
  ASSERT_EQ(list->property("Count").toInt(), 4);
  AxObject* stored = list->querySubObject("Item(int)", 4);
  EXPECT_EQ(stored->property("FullName").toString(), "Zoe Zed");
  // The address was stored but is guarded: the item refuses it, and the safe item below reads it.
  EXPECT_FALSE(stored->property("Email1Address").isValid());
  AxObject safe("Redemption.SafeContactItem");
  safe.dynamicCall("SetItem(IDispatch*)", stored->asVariant());
  EXPECT_EQ(safe.property("Email1Address").toString(), "zoe@example.org");
  // A known property that was not set reads as empty text, whereas an unknown one fails.
  EXPECT_EQ(safe.property("Email2Address").toString(), "");

  AxObject* folders = ns->querySubObject("GetDefaultFolder(int)", 6)->querySubObject("Folders");
  // A slash cannot be part of a file name, yet it must come back unchanged both in the folder's
  // name and in its path.
  AxObject* made = folders->querySubObject("Add(char*)", "A/B");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->property("Name").toString(), "A/B");
  EXPECT_EQ(made->property("FolderPath").toString(), "\\\\Personal Folders\\Inbox\\A/B");
  // The name differs only in case, so it counts as taken. The count of 2 is the sample's one
  // folder plus the one made here.
  EXPECT_FALSE(folders->querySubObject("Add(char*)", "a/b"));  // names are unique per level
  EXPECT_EQ(folders->property("Count").toInt(), 2);
}

// Dates read as local time in one fixed form, whatever the zone.
TEST_F(AxStoreTest, SentOnIsLocalTimeInOneForm) {
  qputenv("TZ", "Asia/Kolkata");
  tzset();
  AxObject* items = Namespace()->querySubObject("GetDefaultFolder(int)", 6)->querySubObject("Items");
  // The zone is five and a half hours ahead of UTC, so 05:06:07 becomes 10:36:07. The second
  // message, sent at 08:30 UTC, reads 14:00.
  EXPECT_EQ(items->querySubObject("item(int)", 1)->property("SentOn").toString(), "2011-03-04T10:36:07");
  EXPECT_EQ(items->querySubObject("item(int)", 2)->property("SentOn").toString(), "2011-03-07T14:00:00");
  // The zone belongs to the whole process, so it is put back for the tests that run after this
  // one.
  qputenv("TZ", "UTC");
  tzset();
}

// Items keep the order they were added in, past any number of digits, and a
// listing follows every change, made through the stand-in or beside it.
TEST_F(AxStoreTest, ItemOrderIsAdditionOrderAndListingsFollowChanges) {
  const QString dir = root_ + "/2-archives/2011";
  ASSERT_TRUE(QFile::copy(root_ + "/1-personal/Inbox/0001.eml", dir + "/9999.eml"));
  AxObject* ns = Namespace();
  AxObject* target = ns->querySubObject("Folders")->querySubObject("item(int)", 2)->querySubObject("Folders")->querySubObject("item(int)", 2);
  AxObject* items = target->querySubObject("Items");
  ASSERT_EQ(items->property("Count").toInt(), 1);
  AxObject* fresh = items->querySubObject("Add(int)", 0);
  AxObject safe("Redemption.SafeMailItem");
  safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
  safe.dynamicCall("import(char*,dword)", (root_ + "/1-personal/Inbox/0004.eml").toLatin1(), 1024);
  safe.dynamicCall("Move(IDispatch*)", target->asVariant());
  ASSERT_EQ(items->property("Count").toInt(), 2);
  EXPECT_TRUE(QFile::exists(dir + "/10000.eml"));
  EXPECT_EQ(items->querySubObject("item(int)", 1)->property("Subject").toString(), "Quarterly figures");
  EXPECT_EQ(items->querySubObject("item(int)", 2)->property("Subject").toString(), "a\\b/c|d");
  // The safe object stored this very item, so the item itself knows that it is saved.
  EXPECT_TRUE(fresh->property("Saved").toBool());

  // Removed beside the stand-in: the next count sees it.
  ASSERT_TRUE(QFile::remove(dir + "/9999.eml"));
  EXPECT_EQ(items->property("Count").toInt(), 1);
  // The item lies in the folder under its new name, so deleting it empties the folder and leaves
  // it unsaved.
  fresh->dynamicCall("Delete()");
  EXPECT_EQ(items->property("Count").toInt(), 0);
  EXPECT_FALSE(fresh->property("Saved").toBool());
}

// Contact files are written and read only under their own format code, and a
// file of another kind is not taken for one.
TEST_F(AxStoreTest, ContactFilesCheckTheirFormat) {
  AxObject* ns = Namespace();
  AxObject* list = ns->querySubObject("GetDefaultFolder(int)", 10)->querySubObject("Items");
  AxObject safe("Redemption.SafeContactItem");
  safe.dynamicCall("SetItem(IDispatch*)", list->querySubObject("Item(int)", 1)->asVariant());
  const QString out = QString::fromStdString(nvtest::MakeTempDir("out"));
  // Code 1024 is for messages, so a contact must refuse it and create no file; code 9 is its own.
  safe.dynamicCall("SaveAs(char*,dword)", (out + "/wrong").toLatin1(), 1024);
  EXPECT_FALSE(QFile::exists(out + "/wrong"));
  safe.dynamicCall("SaveAs(char*,dword)", (out + "/alice").toLatin1(), 9);
  ASSERT_TRUE(QFile::exists(out + "/alice"));

  AxObject* fresh = app_->querySubObject("CreateItem(dword)", 2);
  safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
  // Two wrong pairs: a message file under the contact code, which lacks the marker line, and a
  // real contact file under the message code. Neither may change the empty contact.
  for (const QString& bad : {root_ + "/1-personal/Inbox/0001.eml", out + "/alice"}) {
    const int code = bad.endsWith("alice") ? 1024 : 9;
    safe.dynamicCall("Import(char*,dword)", bad.toLatin1(), code);
    EXPECT_EQ(fresh->property("FullName").toString(), "") << bad.toStdString();
  }
  safe.dynamicCall("Import(char*,dword)", (out + "/alice").toLatin1(), 9);
  EXPECT_EQ(fresh->property("FullName").toString(), "Alice Martin");
  EXPECT_EQ(safe.property("Email1Address").toString(), "alice@example.org");
  // Import only fills the item in memory; the file appears with Save, which brings the folder from
  // three contacts to four.
  EXPECT_FALSE(fresh->property("Saved").toBool());
  safe.dynamicCall("Save()");
  EXPECT_TRUE(fresh->property("Saved").toBool());
  EXPECT_EQ(list->property("Count").toInt(), 4);
}

// What the Outlook Express and Windows Mail store keeps beside the folders and
// messages: its root, persistent folder and message ids, special folders,
// deleted marks and flags.
TEST_F(AxStoreTest, StoreIdsSpecialFoldersAndMarks) {
  ASSERT_TRUE(ax::SetOEStoreRoot(root_ + "/2-archives"));
  EXPECT_EQ(ax::OEStoreRoot(), root_ + "/2-archives");
  const QString oe = ax::OEStoreRoot();
  // Starts at a value that is not expected, so that the 0 checked below must have been written by
  // the call: the store's root has id 0.
  uint32_t id = 99;
  ASSERT_TRUE(ax::StoreFolderId(oe, oe, &id));
  EXPECT_EQ(id, 0u);
  uint32_t a = 0, b = 0, again = 0;
  // Ids are given in the order they are first asked for: 2010 gets 1 and 2011 gets 2. Asking for
  // 2010 again gives 1, not 3.
  ASSERT_TRUE(ax::StoreFolderId(oe, oe + "/2010", &a));
  ASSERT_TRUE(ax::StoreFolderId(oe, oe + "/2011", &b));
  ASSERT_TRUE(ax::StoreFolderId(oe, oe + "/2010", &again));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(again, a);
  // A folder with no special mark reads as 0; the next one takes its type from the SpecialFolder
  // key.
  EXPECT_EQ(ax::SpecialFolderType(oe + "/2010"), 0);
  nvtest::WriteFile((root_ + "/1-personal/Deleted Items/.folder").toStdString(), "DefaultFolder=3\nSpecialFolder=3\n");
  EXPECT_EQ(ax::SpecialFolderType(root_ + "/1-personal/Deleted Items"), 3);

  const QString mail = root_ + "/1-personal/Inbox/0004.eml";
  // The id is the number in the file name: 0004.eml gives 4. State reads 0 until a properties file
  // beside the message says otherwise.
  EXPECT_EQ(ax::StoreItemId(mail), 4u);
  EXPECT_EQ(ax::MessageState(mail), 0u);
  nvtest::WriteFile((mail + ".props").toStdString(), "State=1\nFlags=1\n");
  EXPECT_EQ(ax::MessageState(mail), 1u);
  EXPECT_EQ(ax::MessageFlags(mail), 1u);

  // A deleted item's number is not given to the next one.
  AxObject* inbox = Namespace()->querySubObject("GetDefaultFolder(int)", 6);
  AxObject* items = inbox->querySubObject("Items");
  // This item was loaded, not made by the object, so its number 4 is noted as used before the file
  // goes. The message moved in below becomes 0005.eml.
  items->querySubObject("item(int)", 4)->dynamicCall("Delete()");
  EXPECT_FALSE(QFile::exists(mail));
  AxObject* fresh = items->querySubObject("Add(int)", 0);
  AxObject safe("Redemption.SafeMailItem");
  safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
  safe.dynamicCall("import(char*,dword)", (root_ + "/1-personal/Inbox/0001.eml").toLatin1(), 1024);
  safe.dynamicCall("Move(IDispatch*)", inbox->asVariant());
  EXPECT_FALSE(QFile::exists(mail));
  EXPECT_TRUE(QFile::exists(root_ + "/1-personal/Inbox/0005.eml"));
}

TEST_F(AxStoreTest, ClassesComeFromTheRegistry) {
  EXPECT_TRUE(AxObject("Unknown.Class").isNull());
  EXPECT_TRUE(AxObject("SafeMailItem").isNull());  // not registered under that name
  // The given text is put before the class names as it stands, so "Vendor.X" gives
  // "Vendor.XMailItem", found here in lower case.
  ASSERT_TRUE(ax::RegisterSafeItems("Vendor.X"));
  EXPECT_FALSE(AxObject("vendor.xmailitem").isNull());
  EXPECT_EQ(AxObject("Outlook.Application").property("Version").toString(), "14.0.0.0");
  // The root is looked at when an application is created: setting a missing one succeeds, and
  // creation then gives a null object.
  ASSERT_TRUE(ax::SetMailStoreRoot(root_ + "/missing"));
  EXPECT_TRUE(AxObject("Outlook.Application").isNull());  // no profile, no Outlook
}

TEST_F(AxStoreTest, FaultHooksStrikeWhereTold) {
  ax::AddFault({"Folder", "DefaultItemType", "Inbox", ax::FaultKind::Fail});
  // The last two numbers let one call pass and then strike once, so of three calls only the second
  // is hit.
  ax::AddFault({"Folders", "item", "", ax::FaultKind::Null, 1, 1});
  AxObject* ns = Namespace();
  AxObject* stores = ns->querySubObject("Folders");
  AxObject* one = stores->querySubObject("item(int)", 1);
  AxObject* two = stores->querySubObject("item(int)", 2);  // the second call strikes
  AxObject* three = stores->querySubObject("item(int)", 1);
  // A fault of kind Null still gives an object, but one that holds nothing. A failed call would
  // give a null pointer and stop the test here.
  ASSERT_TRUE(one && two && three);
  EXPECT_FALSE(one->isNull());
  EXPECT_TRUE(two->isNull());
  EXPECT_FALSE(three->isNull());
  AxObject* inbox = ns->querySubObject("GetDefaultFolder(int)", 6);
  EXPECT_FALSE(inbox->property("DefaultItemType").isValid());
  EXPECT_TRUE(inbox->property("Name").isValid());

  // The text form adds several faults at once, separated by semicolons. The application created
  // earlier stays usable, since the first one strikes only at creation.
  EXPECT_TRUE(ax::AddFaults("Outlook.Application:new;SafeMailItem:SaveAs=nowrite"));
  EXPECT_FALSE(ax::AddFaults("nonsense"));
  EXPECT_TRUE(AxObject("Outlook.Application").isNull());
  AxObject safe("Redemption.SafeMailItem");
  safe.dynamicCall("SetItem(IDispatch*)", inbox->querySubObject("Items")->querySubObject("item(int)", 1)->asVariant());
  const QString out = QString::fromStdString(nvtest::MakeTempDir("out")) + "/m.eml";
  safe.dynamicCall("SaveAs(char*,dword)", out, 1024);
  // The save was told to write nothing, so only the missing file shows it.
  EXPECT_FALSE(QFile::exists(out));
}

// A folder's id kept in its ".folder" writes back the keys the store keeps
// there and nothing else it read.
TEST_F(AxStoreTest, AFolderFileWrittenKeepsOnlyTheStoresKeys) {
  const QString oe = root_ + "/2-archives";
  // ApiToken stands for a key the store does not know. Giving the folder an id rewrites the file,
  // which must then hold the known key and the new Id only.
  ASSERT_TRUE(nvtest::WriteFile((oe + "/2011/.folder").toStdString(), "DefaultItemType=0\nApiToken=x\n"));
  uint32_t id = 0;
  ASSERT_TRUE(ax::StoreFolderId(oe, oe + "/2011", &id));
  const ax::Props kept = ax::ReadProps(oe + "/2011/.folder");
  EXPECT_EQ(kept.Keys(), QStringList({"DefaultItemType", "Id"}));
}

// Property files keep every value as it was set: characters that end or split
// a line, and the escape character itself, read back unchanged through a file.
TEST_F(AxStoreTest, PropertyValuesReadBackAsWritten) {
  // The list mixes real line ends with a backslash followed by a letter: "\\r" is two characters
  // and must not come back as the single "\r". An equals sign, a leading space and an empty value
  // test how a line is split.
  const QStringList values = {"b\rc", "\r", "ends\r", "\r\n", "a\nb", "back\\slash\\", "\\r", "\\n",
                              "=x=", " lead", "", QString::fromUtf8("\xc3\xa9t\xc3\xa9")};
  ax::Props props;
  // The position serves as the key, so a mismatch names the value that failed.
  for (qsizetype i = 0; i < values.size(); ++i) props.Set(QString::number(i), values[i]);
  const QString path = root_ + "/1-personal/Inbox/.folder";
  ASSERT_TRUE(ax::WriteFileAtomic(path, props.ToBytes()));
  const ax::Props back = ax::ReadProps(path);
  EXPECT_EQ(back.Keys(), props.Keys());
  for (qsizetype i = 0; i < values.size(); ++i)
    EXPECT_EQ(back.Get(QString::number(i)), values[i]) << i;
  // A file written with line ends of two characters reads as before.
  EXPECT_EQ(ax::Props::FromBytes("a=b\r\nc=d\r\n").Get("a"), "b");
}

// A store's file and a caller's file are written whole or not at all: on a
// full disk, a failed flush or a failed rename the file stays as it was,
// nothing is left beside it, and the reason is kept for the caller.
TEST_F(AxStoreTest, AFailedWriteLeavesTheFileAsItWasAndKeepsWhy) {
  const std::string dir = root_.toStdString() + "/1-personal/Inbox";
  const QString path = root_ + "/1-personal/Inbox/.folder";
  // Each row names a fault, sets it up and gives the error expected afterwards, so that both
  // writers are run against the same three failures.
  const struct {
    const char* fault;
    std::function<void(nvtest::FaultyFileSystem&)> set;
    int error;
  } faults[] = {
      {"a full disk", [](nvtest::FaultyFileSystem& fs) { fs.DiskFullAt(1); }, ENOSPC},
      {"a failed flush", [](nvtest::FaultyFileSystem& fs) { fs.FailFsync(); }, EIO},
      {"a failed rename", [](nvtest::FaultyFileSystem& fs) { fs.FailRename(); }, EIO},
  };
  const struct {
    const char* name;
    bool (*write)(const QString&, const QByteArray&);
  } writers[] = {{"WriteFileAtomic", &ax::WriteFileAtomic}, {"WriteFileReplacing", &ax::WriteFileReplacing}};
  for (const auto& w : writers) {
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(w.name) + ", " + f.fault);
      // Names and contents of the whole folder are compared, so a temporary file left behind fails
      // the test as well as a changed target does.
      const auto before = nvtest::FolderBytes(dir);
      {
        // The block ends the fault before the outcome is read, and each round starts with a fresh
        // fault.
        nvtest::FaultyFileSystem fs;
        f.set(fs);
        EXPECT_FALSE(w.write(path, "DefaultFolder=6\nNextItem=9\n"));
      }
      EXPECT_EQ(ax::LastStoreError(), f.error);
      EXPECT_EQ(nvtest::FolderBytes(dir), before);
    }
    // Without a fault the same write succeeds, and it must also clear the error kept from the
    // round before.
    ASSERT_TRUE(w.write(path, "DefaultFolder=6\n"));
    EXPECT_EQ(ax::LastStoreError(), 0);
  }
}

// A restored message is written first, then its number into the folder's
// counter: when the counter cannot be kept, the message is taken back, and
// the folder is as it was.
TEST_F(AxStoreTest, ARestoreWhoseFolderCannotCountTheMessageLeavesNothing) {
  const std::string inbox = root_.toStdString() + "/1-personal/Inbox";
  const QByteArray message = "Subject: restored\r\n\r\nbody\r\n";
  {
    AxObject* folder = Namespace()->querySubObject("GetDefaultFolder(int)", 6);
    AxObject* fresh = folder->querySubObject("Items")->querySubObject("Add(int)", 0);
    AxObject safe("Redemption.SafeMailItem");
    safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
    const QString source = QString::fromStdString(nvtest::MakeTempDir("in")) + "/m.eml";
    nvtest::WriteFile(source.toStdString(), message.toStdString());
    safe.dynamicCall("import(char*,dword)", source, 1024);
    // Taken after the import, which only fills the item in memory, and just before the move, so
    // that any difference comes from the move.
    const auto before = nvtest::FolderBytes(inbox);
    nvtest::FaultyFileSystem fs;
    fs.DiskFullAt(2);  // the message goes in, its folder's counter does not
    safe.dynamicCall("Move(IDispatch*)", folder->asVariant());
    // An item takes its name only after both writes succeed, so it is still unsaved. The error
    // must survive the take-back, which itself works on files.
    EXPECT_FALSE(fresh->property("Saved").toBool());
    EXPECT_EQ(ax::LastStoreError(), ENOSPC);
    EXPECT_EQ(nvtest::FolderBytes(inbox), before);
  }
  const QString oeRoot = QString::fromStdString(nvtest::MakeTempDir("oe")) + "/oestore";
  std::filesystem::copy(std::string(NV_SAMPLES_DIR) + "/oestore", oeRoot.toStdString(),
                        std::filesystem::copy_options::recursive);
  // The second half holds the other store's interface to the same rule: the message is committed
  // through a stream, and the second write fails again.
  ASSERT_TRUE(ax::SetOEStoreRoot(oeRoot));
  void* object = nullptr;
  ASSERT_EQ(ax::oe::CoCreateInstance(ax::oe::kStoreNamespaceClass, nullptr, ax::oe::kServerContexts,
                                     ax::oe::kStoreNamespaceInterface, &object),
            ax::oe::kOk);
  auto* store = static_cast<ax::oe::IStoreNamespace*>(object);
  ax::oe::IStoreFolder* folder = nullptr;
  ASSERT_EQ(store->Initialize(nullptr, 0), ax::oe::kOk);
  ASSERT_EQ(store->OpenFolder(1, 0, &folder), ax::oe::kOk);
  ax::oe::IStream* stream = nullptr;
  uint32_t id = 0, written = 0;
  ASSERT_EQ(folder->CreateStream(nullptr, 0, &stream, &id), ax::oe::kOk);
  ASSERT_EQ(stream->Write(message.constData(), static_cast<uint32_t>(message.size()), &written), ax::oe::kOk);
  const std::string inbox1 = oeRoot.toStdString() + "/1-inbox";
  // The stream is already filled here, so the comparison covers the commit alone.
  const auto before = nvtest::FolderBytes(inbox1);
  {
    nvtest::FaultyFileSystem fs;
    fs.DiskFullAt(2);
    EXPECT_EQ(folder->CommitStream(nullptr, 0, 0, stream, id, nullptr), ax::oe::kFail);
  }
  EXPECT_EQ(ax::LastStoreError(), ENOSPC);
  EXPECT_EQ(nvtest::FolderBytes(inbox1), before);
  // These are plain COM pointers with no owner object, so each is released by hand, the innermost
  // first.
  stream->Release();
  folder->Release();
  store->Release();
}

TEST(AxComTest, CountsPerThread) {
  // There is no fixture here, so the thread must start with a count of 0. The first call returns 0
  // and a nested one 1; both succeed and each needs its own release.
  EXPECT_EQ(ax::ComInitCount(), 0);
  EXPECT_EQ(ax::CoInitialize(), 0);
  EXPECT_EQ(ax::CoInitialize(), 1);
  ax::CoUninitialize();
  ax::CoUninitialize();
  EXPECT_EQ(ax::ComInitCount(), 0);
  // Strikes once from the first call, so it is used up here and leaves nothing for later tests. A
  // failed start is not counted and needs no release.
  ax::AddFault({"COM", "CoInitialize", "", ax::FaultKind::Fail, 0, 1});
  EXPECT_LT(ax::CoInitialize(), 0);
  EXPECT_EQ(ax::ComInitCount(), 0);
}

using AxComDeathTest = AxStoreTest;

// The alias gives the suite a name ending in DeathTest, which the framework runs before other
// suites, while keeping the store fixture.
TEST_F(AxComDeathTest, UseAfterReleaseIsCaught) {
  // In this style each death statement runs in a fresh process that starts the test again.
  // Releasing COM there leaves the parent's count alone, so TearDown still finds it balanced.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Releasing an object after COM was released on the thread.
  EXPECT_DEATH(
      {
        auto app = std::make_unique<AxObject>("Outlook.Application");
        ax::CoUninitialize();
        app.reset();
      },
      "without COM");
  // Creating an object on a thread that never initialised COM.
  EXPECT_DEATH(
      {
        ax::CoUninitialize();
        AxObject app("Outlook.Application");
      },
      "without COM");
}

}  // namespace
