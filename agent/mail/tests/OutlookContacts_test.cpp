// The Outlook contacts over a copy of the sample store: the list, contact
// files, restores and the contacts cache.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <ctime>

#include "MailTestSupport.h"
#include "TestSupport.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/OutlookContacts.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"

namespace {

// Gives each test its own centre, store copy and output folder, so contact counts start from the
// three sample contacts whatever an earlier test added or removed.
class OutlookContactsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The expected modification times are fixed text, so the zone is pinned before the first test;
    // tzset makes the C library notice the changed variable.
    qputenv("TZ", "UTC");
    tzset();
  }
  void SetUp() override {
    ax::CoInitialize();
    mailtest::BootCentre();
    root_ = mailtest::InstallSampleStore();
    // The list test ends with the value at "1", so each test writes "0" first to start
    // uncancelled.
    mailtest::SetCancel("0");
    // BootCentre runs without safeItems here, so the configuration names no safe classes and the
    // two globals are set by hand.
    dllBaseName = "Redemption.";
    safeClassPrefix = "Safe";
    out_ = QString::fromStdString(nvtest::MakeTempDir("out")) + "/";
  }
  void TearDown() override {
    // The session is closed while COM is still initialised, and leftover faults are cleared so
    // that none reaches the next test.
    CloseOutlookSession();
    ax::ClearFaults();
    ax::CoUninitialize();
  }
  // Counts by writing a full list to the file "count", which callers then read again to inspect a
  // row. A failed listing is only an EXPECT, since gtest's fatal assertions cannot be used in a
  // function that returns a value.
  int ContactCount() {
    EXPECT_TRUE(ListOutlookContacts(out_ + "count"));
    return static_cast<int>(mailtest::ReadList(out_ + "count").size());
  }
  QString WriteXml(const QString& name, const QString& body) {
    nvtest::WriteFile((out_ + name).toStdString(), body.toStdString());
    return out_ + name;
  }
  QString root_, out_;
};

// A row begins with the contact's position, counted from 1, and ends with the full name and
// modification time. Empty fields keep their separators, so the field count does not depend on how
// much of a contact is filled in.
const QStringList kSampleList = {
    "1|alice@example.org||Ali|Martin|Alice|12 rue des Lilas|75011|Paris|+33 1 23 45 67 89|+33 6 12 34 56 78|"
    "Alice Martin|2011-03-01 10:00:00",
    "2|claire@example.org|claire.dubois@example.net||Dubois|Claire||||||Claire Dubois|2011-03-02 11:30:00",
    // "|" in the name becomes a blank; a modification time that is no date is empty.
    "3|dupont@example.org||||||||||Dupont   Fils|"};

TEST_F(OutlookContactsTest, ListHasThirteenFieldsPerContact) {
  ASSERT_TRUE(ListOutlookContacts(out_ + "list"));
  const QStringList list = mailtest::ReadList(out_ + "list");
  EXPECT_EQ(list, kSampleList);
  for (const QString& line : list) EXPECT_EQ(line.split('|').size(), 13) << line.toStdString();
  EXPECT_EQ(OutlookSessionApplication(), nullptr);  // closed again

  // A contact that cannot be handed to the safe contact leaves a gap.
  ax::AddFault({"Items", "Item", "", ax::FaultKind::Fail, 1, 1});
  ASSERT_TRUE(ListOutlookContacts(out_ + "gap"));
  // Dupont's row still starts with 3 after contact 2 drops out: the number is the position in the
  // folder, not a count of rows written.
  EXPECT_EQ(mailtest::ReadList(out_ + "gap"), QStringList({kSampleList[0], kSampleList[2]}));
  ax::ClearFaults();

  // Without the folder the whole call fails, unlike the single unreadable item above, which costs
  // only its own row.
  ax::AddFault({"Namespace", "GetDefaultFolder", "", ax::FaultKind::Fail});
  EXPECT_FALSE(ListOutlookContacts(out_ + "nofolder"));
  EXPECT_TRUE(mailtest::Logged("ListOutlookContacts() -> can't retrieve default contacts folder"));
  ax::ClearFaults();
  safeClassPrefix = "Nope";
  EXPECT_FALSE(ListOutlookContacts(out_ + "nosafe"));
  // The expected message names SafeContactItem even though the prefix is "Nope" at this point.
  EXPECT_TRUE(mailtest::Logged("ListOutlookContacts() -> can't instanciate Redemption.SafeContactItem"));
  safeClassPrefix = "Safe";
  mailtest::SetCancel("1");
  EXPECT_FALSE(ListOutlookContacts(out_ + "cancelled"));
}

TEST_F(OutlookContactsTest, SavedContactFileRestoresAsANewContact) {
  ASSERT_TRUE(SaveOutlookContact(1, out_ + "alice.contact"));
  // With three contacts the valid positions are 1 to 3, so 4 and 0 are both refused, and a refused
  // save must not leave a file behind.
  EXPECT_FALSE(SaveOutlookContact(4, out_ + "above.contact"));
  EXPECT_FALSE(QFile::exists(out_ + "above.contact"));
  EXPECT_FALSE(SaveOutlookContact(0, out_ + "zero.contact"));

  ASSERT_TRUE(RestoreOutlookContactFromTNEF(out_ + "alice.contact"));
  ASSERT_EQ(ContactCount(), 4);
  // The restored contact is listed last, at index 3. Its position is 4 where the original has 1,
  // and its modification time is new, so both ends are cut off and the eleven fields between must
  // match.
  QStringList restored = mailtest::ReadList(out_ + "count")[3].split('|');
  QStringList original = kSampleList[0].split('|');
  restored.removeLast();  // its own modification time
  original.removeLast();
  restored.removeFirst();
  original.removeFirst();
  EXPECT_EQ(restored, original);

  // A file that is no contact file leaves no empty contact behind.
  EXPECT_FALSE(RestoreOutlookContactFromTNEF(root_ + "/1-personal/Inbox/0001.eml"));
  EXPECT_FALSE(RestoreOutlookContactFromTNEF(out_ + "missing"));
  EXPECT_TRUE(mailtest::Logged("RestoreOutlookContactFromTNEF() -> input file does not exists"));
  // Still the three samples and the one good restore, so neither failed call added anything.
  EXPECT_EQ(ContactCount(), 4);
}

TEST_F(OutlookContactsTest, XmlDocumentsGiveNewContacts) {
  // "abc" in upper-case hexadecimal; lower-case digits, odd lengths and blanks give empty values.
  const QString good = WriteXml("good.xml",
                                "<?xml version=\"1.0\"?><contact><mail2>6162</mail2><fullname>5A6F65205A6564</fullname>"
                                "<mail1>616263</mail1><name>5a6564</name><pseudo>616</pseudo>"
                                "<town> 6162 </town><fullname>FF</fullname></contact>");
  ASSERT_TRUE(RestoreOutlookContactFromXML(good));
  ASSERT_EQ(ContactCount(), 4);
  const QStringList fields = mailtest::ReadList(out_ + "count")[3].split('|');
  // mid(1, 11) skips the position and the modification time. 616263 decodes to "abc" and 6162 to
  // "ab", although mail2 comes first in the document. The lower-case name, the three-digit pseudo
  // and the padded town come out empty, and the second fullname, FF, does not replace "Zoe Zed".
  EXPECT_EQ(fields.mid(1, 11), QStringList({"abc", "ab", "", "", "", "", "", "", "", "", "Zoe Zed"}));

  // The first body is cut off and fails to parse; the second is well-formed XML but has the wrong
  // root element, so each reaches a different check.
  struct Case {
    const char* body;
    const char* logged;
  } cases[] = {{"<contact><mail1>61", "could not fill XML doc with file content"},
               {"<person><mail1>61</mail1></person>", "source file is not a valid KWXMLContact"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(RestoreOutlookContactFromXML(WriteXml("bad.xml", c.body))) << c.body;
    EXPECT_TRUE(mailtest::Logged(QString("RestoreOutlookContactFromXML() -> ") + c.logged)) << c.logged;
  }
  EXPECT_FALSE(RestoreOutlookContactFromXML(out_ + "missing.xml"));
  EXPECT_TRUE(mailtest::Logged("RestoreOutlookContactFromXML() -> source file does not exists"));

  // The values could not be stored: the contact the first save made goes again.
  ax::AddFault({"ContactItem", "Save", "", ax::FaultKind::NoWrite, 1, 1});
  EXPECT_FALSE(RestoreOutlookContactFromXML(good));
  ax::ClearFaults();
  // The same document was accepted earlier, so a leftover contact would make this 5.
  EXPECT_EQ(ContactCount(), 4);
}

TEST_F(OutlookContactsTest, CacheTellsWhetherContactsChanged) {
  const QString cache = TheAppCenter()->GetDataDir() + "data/OlContactsCache.toc";
  // Starts from no cache at all, so the next check tests the missing-cache answer rather than a
  // comparison.
  ClearContactsCache();
  ASSERT_TRUE(ax::SetMailStoreRoot(root_ + "/missing"));
  EXPECT_TRUE(CheckOutlookContactTOC());  // no cache: true without Outlook
  // The real store has to be back before the cache is built, since building it reads the contacts.
  ASSERT_TRUE(ax::SetMailStoreRoot(root_));

  ASSERT_TRUE(MakeOutlookContactTOC());
  // Cache rows hold neither position nor modification time, and "Dupont | Fils" keeps the bar that
  // the contact list turns into a blank. Whole rows are compared here because splitting on "|"
  // would miscount that one.
  EXPECT_EQ(mailtest::ReadList(cache),
            QStringList({"Alice Martin|alice@example.org|Example Org|Finance|Ms|",
                         "Claire Dubois|claire@example.org||||",
                         "Dupont | Fils|dupont@example.org|Dupont et Fils|||"}));
  EXPECT_TRUE(mailtest::Logged("MakeOutlookContactTOC() > new contact found Claire Dubois|claire@example.org||||"));
  EXPECT_FALSE(CheckOutlookContactTOC());

  // 4E6577 decodes to "New", a contact the cache has no row for, so the check turns from false to
  // true.
  ASSERT_TRUE(RestoreOutlookContactFromXML(WriteXml("new.xml", "<contact><fullname>4E6577</fullname></contact>")));
  EXPECT_TRUE(CheckOutlookContactTOC());
  ClearContactsCache();
  EXPECT_FALSE(QFile::exists(cache));
  // The cache has a companion .idx file, and clearing must remove both.
  EXPECT_FALSE(QFile::exists(cache + ".idx"));
}

}  // namespace
