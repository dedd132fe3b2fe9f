// Mail, file, bookmark and contacts records: ids, metadata and its restore, the
// legacy list forms, SetSource across classes, and the round trip of every
// record class through the object factory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "agent/foundation/KWCrc32.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDataBookmarkInfo.h"
#include "agent/records/C_KWDataContactsInfo.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataMailInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWVersionInfo.h"

namespace {

// Builds mail, file, folder, bookmark, contact and remote-file records, passes them through text,
// metadata or another record, and checks what arrives. The Items fixture gathers the log's level 1
// lines, so a test can demand silence after good input and a given message after bad input; a test
// that reuses the log clears it between cases. Texts go in through a record's own reader or
// through Create, which asks the object factory to choose the class. Expected ids are worked out
// here from the plain text they are made of, by the checksum the records' library supplies,
// without its first character.
QString Crc8(const QString& text) { return CrcOfString(text).mid(1); }

// An error line as the log receives it.
QString Err(const QString& text) { return QStringLiteral("   -Error-") + text; }

// The log sink is process-wide and holds a pointer to this object, so it has to be taken out
// before the object goes. Without TearDown a later log line would write into a destroyed list.
class Items : public ::testing::Test {
 protected:
  void SetUp() override {
    KWSetLogSink([this](int level, uint32_t, uint32_t, const QString& t) {
      // Lines of other levels are dropped, so an empty log in these tests means no errors, not
      // that nothing was logged.
      if (level == 1) log.append(t);
    });
  }
  void TearDown() override { KWSetLogSink({}); }
  // Takes over the bare pointer the factory hands out, so a test can't leak it. The factory's
  // answer and its pointer have to agree; when it makes nothing the result is null, and callers
  // check it or the cast made from it.
  static std::unique_ptr<I_KWSerialize> Create(const QString& text) {
    I_KWSerialize* out = nullptr;
    const bool ok = C_KWDataUtils::CreateFromSerialized(text, &out);
    EXPECT_EQ(ok, out != nullptr);
    return std::unique_ptr<I_KWSerialize>(out);
  }
  QStringList log;
};

// Every field the base record carries, display and version parts included.
void ExpectSameBase(const I_KWDataInfo& a, const I_KWDataInfo& b) {
  // Compared through the interface alone, so one helper serves each record class; what a class
  // adds is compared by its own case.
  EXPECT_EQ(a.GetType(), b.GetType());
  EXPECT_EQ(a.GetID(), b.GetID());
  EXPECT_EQ(a.GetHash(), b.GetHash());
  EXPECT_EQ(a.GetPath(), b.GetPath());
  EXPECT_EQ(a.GetSize(), b.GetSize());
  EXPECT_EQ(a.GetDate(), b.GetDate());
  EXPECT_EQ(a.GetAttributes(), b.GetAttributes());
  EXPECT_EQ(a.GetVaultID(), b.GetVaultID());
  EXPECT_EQ(a.GetMeta(), b.GetMeta());
  EXPECT_EQ(a.GetApp(), b.GetApp());
  EXPECT_EQ(a.GetDisplayInfo()->GetCaption(), b.GetDisplayInfo()->GetCaption());
  EXPECT_EQ(a.GetDisplayInfo()->GetIcon(), b.GetDisplayInfo()->GetIcon());
  // An ASSERT inside a helper leaves the helper, not the test. It makes sure that both records
  // have a version part or neither has, so testing `a` alone is enough before the calls on `b`
  // below.
  ASSERT_EQ(a.GetVersionInfo() != nullptr, b.GetVersionInfo() != nullptr);
  if (a.GetVersionInfo()) {
    EXPECT_EQ(a.GetVersionInfo()->GetVersionCount(), b.GetVersionInfo()->GetVersionCount());
    EXPECT_EQ(a.GetVersionInfo()->GetVersionsSize(), b.GetVersionInfo()->GetVersionsSize());
    EXPECT_EQ(a.GetVersionInfo()->GetVersionID(), b.GetVersionInfo()->GetVersionID());
  }
}

// Fills the base fields with values that break careless text handling: the separators | # ; inside
// strings, a non-ASCII path, negative numbers and numbers wider than 32 bits. A case calls it
// before its own setters, so that these have the last word.
void FillBase(C_KWDataInfo& r) {
  r.SetPath(QString::fromUtf8("/dossier été/#;|x/"));
  // One below the largest unsigned 64-bit value: a reader that went through a signed 64-bit number
  // would not bring it back.
  r.SetSize(UINT64_MAX - 1);
  r.SetDate("2011-03-04 05:06:07");
  // Bit 40 lies beyond 32 bits, so attributes cut to 32 bits would come back as 0x4000 alone.
  r.SetAttributes(0x4000 | (uint64_t{1} << 40));
  r.SetApp("application");
  // Metadata is itself a list with bars, so it has to be escaped when it becomes one field of the
  // serialized record.
  r.SetMeta("2|#type=1|0|#;");
  auto* version = new C_KWVersionInfo(3, 3000);
  version->SetVersionID(-7);
  // The version part is allocated here and not deleted here; the record keeps it.
  r.SetVersionInfo(version);
  r.GetDisplayInfo()->SetCaption("shown");
  r.GetDisplayInfo()->SetIcon(-2);
  r.SetHash("hash|#;");
}

TEST_F(Items, EveryClassComesBackEqualThroughTheFactory) {
  // `make` returns a new record that the loop below takes into a unique_ptr. `same` compares the
  // fields that ExpectSameBase can't reach through the interface.
  struct Case {
    std::function<C_KWDataInfo*()> make;
    std::function<void(const I_KWDataInfo&, const I_KWDataInfo&)> same;
  };
  const Case cases[] = {
      {[] {
         auto* r = new C_KWDataFileInfo;
         FillBase(*r);
         r->SetName("f.txt");
         r->SetPermissions(0x6644);
         r->SetVaultID(-1);
         return r;
       },
       [](const I_KWDataInfo& a, const I_KWDataInfo& b) {
         // A cast to a reference throws std::bad_cast when the factory made another class, so a
         // wrong class fails the test here even if the base fields agree.
         auto& x = dynamic_cast<const C_KWDataFileInfo&>(a);
         auto& y = dynamic_cast<const C_KWDataFileInfo&>(b);
         EXPECT_EQ(x.GetName(), y.GetName());
         EXPECT_EQ(x.GetPermissions(), y.GetPermissions());
       }},
      {[] {
         auto* r = new C_KWDataMailInfo;
         FillBase(*r);
         r->SetMailer(-2);
         r->SetSubject("Re: |#;");
         r->SetSender("bob");
         r->SetAtt(true);
         r->SetFid("fid");
         r->SetMid("mid");
         r->SetVaultID(200001);
         return r;
       },
       [](const I_KWDataInfo& a, const I_KWDataInfo& b) {
         auto& x = dynamic_cast<const C_KWDataMailInfo&>(a);
         auto& y = dynamic_cast<const C_KWDataMailInfo&>(b);
         EXPECT_EQ(x.GetMailer(), y.GetMailer());
         EXPECT_EQ(x.GetSubject(), y.GetSubject());
         EXPECT_EQ(x.GetSender(), y.GetSender());
         EXPECT_EQ(x.GetAtt(), y.GetAtt());
         EXPECT_EQ(x.GetFid(), y.GetFid());
         EXPECT_EQ(x.GetMid(), y.GetMid());
       }},
      {[] {
         auto* r = new C_KWDataFolderInfo("/a/b/", 5, "app");
         FillBase(*r);
         r->SetDid("did");
         r->SetFrom("from");
         r->SetSpecial(-3);
         return r;
       },
       [](const I_KWDataInfo& a, const I_KWDataInfo& b) {
         auto& x = dynamic_cast<const C_KWDataFolderInfo&>(a);
         auto& y = dynamic_cast<const C_KWDataFolderInfo&>(b);
         EXPECT_EQ(x.GetName(), y.GetName());
         EXPECT_EQ(x.GetDid(), y.GetDid());
         EXPECT_EQ(x.GetFrom(), y.GetFrom());
         EXPECT_EQ(x.GetSpecial(), y.GetSpecial());
       }},
      {[] {
         auto* r = new C_KWDataBookmarkInfo("News", "http://x/?a=1|2", 0);
         FillBase(*r);
         // The constructor was given browser 0, but with this vault id the browser reads 2. The
         // check for 2 below shows that the value comes back as well as being equal on both sides.
         r->SetVaultID(100012);
         return r;
       },
       [](const I_KWDataInfo& a, const I_KWDataInfo& b) {
         auto& x = dynamic_cast<const C_KWDataBookmarkInfo&>(a);
         auto& y = dynamic_cast<const C_KWDataBookmarkInfo&>(b);
         EXPECT_EQ(y.GetBrowser(), 2);
         EXPECT_EQ(x.GetBookmarkName(), y.GetBookmarkName());
         EXPECT_EQ(x.GetUrl(), y.GetUrl());
         EXPECT_EQ(x.GetBrowser(), y.GetBrowser());
       }},
      {[] {
         auto* r = new C_KWDataContactsInfo("al", "a@b", "Ann", "Lee", "+33", "h", 0);
         FillBase(*r);
         r->SetContactID("cid");
         // As with the bookmark, the vault id decides: provider 0 went into the constructor and 1
         // is expected after the round trip.
         r->SetVaultID(110300);
         return r;
       },
       [](const I_KWDataInfo& a, const I_KWDataInfo& b) {
         auto& x = dynamic_cast<const C_KWDataContactsInfo&>(a);
         auto& y = dynamic_cast<const C_KWDataContactsInfo&>(b);
         EXPECT_EQ(y.GetProvider(), 1);
         EXPECT_EQ(x.GetMail(), y.GetMail());
         EXPECT_EQ(x.GetAlias(), y.GetAlias());
         EXPECT_EQ(x.GetFirstName(), y.GetFirstName());
         EXPECT_EQ(x.GetLastName(), y.GetLastName());
         EXPECT_EQ(x.GetPhone(), y.GetPhone());
         EXPECT_EQ(x.GetContactID(), y.GetContactID());
         EXPECT_EQ(x.GetProvider(), y.GetProvider());
       }},
      {[] {
         auto* r = new C_KWDataRemoteFileInfo(9, "app");
         FillBase(*r);
         r->SetName("r.bin");
         r->SetDid("did");
         r->SetDigest("sha");
         r->SetCryptType(2);
         // Import gives the record its put date, the sixth field of the line, which the comparison
         // below reads through GetDput. It also replaces base values set by FillBase, such as the
         // path and the size.
         r->Import("F|r.bin|1|R|d|2014-01-01 00:00:00|did", "/remote/", 9, "app");
         // A seven-field line brings no versions, so the version part is set after Import; this
         // way the comparison has one to look at.
         r->SetVersionInfo(new C_KWVersionInfo(1, 2));
         return r;
       },
       [](const I_KWDataInfo& a, const I_KWDataInfo& b) {
         auto& x = dynamic_cast<const C_KWDataRemoteFileInfo&>(a);
         auto& y = dynamic_cast<const C_KWDataRemoteFileInfo&>(b);
         EXPECT_EQ(x.GetName(), y.GetName());
         EXPECT_EQ(x.GetDid(), y.GetDid());
         EXPECT_EQ(x.GetDigest(), y.GetDigest());
         EXPECT_EQ(x.GetDput(), y.GetDput());
         EXPECT_EQ(x.GetCryptType(), y.GetCryptType());
       }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<C_KWDataInfo> record(c.make());
    // The cases share one loop body, so the type is attached to each failure message to tell which
    // record failed.
    SCOPED_TRACE(record->GetType());
    const QString text = record->Serialize();
    auto made = Create(text);
    auto* back = dynamic_cast<I_KWDataInfo*>(made.get());
    ASSERT_NE(back, nullptr);
    ExpectSameBase(*record, *back);
    c.same(*record, *back);
    // Writing the copy again has to give the same text, which also covers fields that no getter
    // above compares.
    EXPECT_EQ(back->Serialize(), text);
  }
}

// A mail's id is a checksum over its subject, sender, date and size, with variations by mailer.
// The first half checks that text, the second how metadata and the stored name fill a record
// again.
TEST_F(Items, MailIdsAndMetadata) {
  C_KWDataMailInfo mail;
  mail.SetSubject("Hello");
  mail.SetSender("bob");
  mail.SetDate("2011-03-04 05:06:07");
  mail.SetSize(1234);
  mail.SetPath("/Inbox/");
  struct Case {
    int mailer;
    const char* text;
  };
  // Mailers 8 and 19 put the day first, so 2011-03-04 becomes 04-03-2011. Mailer 7 keeps the date
  // but puts the path in front without its leading slash: Inbox/, Hello, bob, the date, 1234.
  for (const Case c :
       {Case{1, "Hellobob2011-03-04 05:06:071234"}, Case{8, "Hellobob04-03-2011 05:06:071234"},
        Case{19, "Hellobob04-03-2011 05:06:071234"},
        Case{7, "Inbox/Hellobob2011-03-04 05:06:071234"}}) {
    mail.SetMailer(c.mailer);
    // GetID works out an id when the record has none. Emptying it makes each mailer's id come from
    // the present fields instead of the id left by the case before.
    mail.SetID("");
    EXPECT_EQ(mail.GetID(), Crc8(c.text)) << c.mailer;
  }
  C_KWDataMailInfo empty;
  const QString first = empty.GetID();
  // With no text fields, only the size is left in the id's text, and zero is written as "0".
  EXPECT_EQ(first, Crc8("0"));
  EXPECT_EQ(empty.GetID(), first);

  mail.SetAtt(true);
  // After the key's name comes the length of its value, then a bar and the value:
  // #subject=5|Hello. The mailer is 7 because the loop above left it so, and "#;" closes the text.
  EXPECT_EQ(mail.MakeMetaData(),
            QStringLiteral("2|#type=1|1|#mailer=1|7|#subject=5|Hello|#sender=3|bob|#att=1|1|#;"));

  // The vault entry's name gives back the id and, when empty, the subject.
  struct Restore {
    const char* id;
    const char* subjectBefore;
    const char* subject;
    const char* idAfter;
  };
  // There is no subject key here, so a subject can only come from the record or from the stored
  // name. The line end at the close has to be tolerated.
  const QString meta = "2|#type=1|1|#mailer=1|6|#sender=5|alice|#;\r\n";
  // A name with "_#" splits there: "Re meeting" is the subject and 0A1B2C3D the id. Without the
  // mark the id is the whole path less its extension, and the subject is the bare name. A subject
  // already present is kept.
  for (const Restore r :
       {Restore{"/Mail/Inbox/Re meeting_#0A1B2C3D.eml", "", "Re meeting", "0A1B2C3D"},
        Restore{"/Mail/Inbox/note.eml", "", "note", "/Mail/Inbox/note"},
        Restore{"/Mail/Inbox/note.eml", "kept", "kept", "/Mail/Inbox/note"}}) {
    C_KWDataMailInfo m;
    // The id has to be set before the restore, because the restore reads the stored name out of
    // it.
    m.SetID(r.id);
    m.SetSubject(r.subjectBefore);
    EXPECT_TRUE(m.RestoreFromMetaData(meta));
    EXPECT_EQ(m.GetSubject(), QString(r.subject));
    EXPECT_EQ(m.GetID(), QString(r.idAfter));
    EXPECT_EQ(m.GetDisplayInfo()->GetCaption(), QString(r.subject));
    EXPECT_EQ(m.GetMailer(), 6);
    EXPECT_EQ(m.GetSender(), QStringLiteral("alice"));
  }
  C_KWDataMailInfo other;
  other.SetID("some-id");
  // The short version 1 form holds version, type, sender and mailer. The id "some-id" is not kept:
  // the new one is the checksum of the sender and the size, "alice" and "0".
  ASSERT_TRUE(other.RestoreFromMetaData("1|1|alice|6"));
  EXPECT_EQ(other.GetMailer(), 6);
  EXPECT_EQ(other.GetID(), Crc8("alice0"));
  EXPECT_TRUE(log.isEmpty());

  struct Bad {
    const char* meta;
    const char* line;
  };
  // A null `line` means only the refusal is checked, not what the log says about it.
  for (const Bad b :
       {Bad{"1|1|alice",
            "C_KWDataMailInfo::RestoreFromMetaData() metadata version 1 not correct 1|1|alice"},
        Bad{"3|x|", "C_KWDataMailInfo::RestoreFromMetaData() unknow metadata version3|x|"},
        Bad{"no bar", nullptr}, Bad{"|1|1", nullptr}}) {
    // The log is emptied for each case, so the message found below can't be one left by an earlier
    // text.
    log.clear();
    C_KWDataMailInfo m;
    EXPECT_FALSE(m.RestoreFromMetaData(b.meta)) << b.meta;
    if (b.line) {
      EXPECT_TRUE(log.contains(Err(b.line))) << b.meta;
    }
  }
  // Another type is logged and read as far as its keys go.
  log.clear();
  C_KWDataMailInfo fromContact;
  EXPECT_TRUE(fromContact.RestoreFromMetaData("2|#type=2|10|#mailer=1|5|#;"));
  EXPECT_EQ(fromContact.GetMailer(), 5);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].endsWith(" try with corrupted data"));
}

// The old list form has 21 fields known by position alone. One list is changed step by step and
// read into the same record, so the order of the steps matters.
TEST_F(Items, MailLegacyListForm) {
  QStringList f(21, "");
  f[0] = "3";  // not a kept mailer code
  f[1] = "/Inbox";
  f[2] = "subject";
  f[3] = "sender";
  f[4] = "55";
  f[6] = "0";
  f[13] = "32";
  // This is 2^64 - 1, the unsigned form of -1, and the vault id is expected to read back as -1.
  f[14] = "18446744073709551615";
  f[15] = "app";
  f[17] = "/folder/";
  f[18] = "2001-01-01 00:00:00";
  f[19] = "meta";
  C_KWDataMailInfo mail;
  // The answer is false because 32 is the directory bit 0x20, yet the fields have been read: the
  // checks below rely on the mailer, path and vault id from this call.
  EXPECT_FALSE(mail.ImportChild(JoinList(f, '|'), 0));  // the directory bit is set
  // Code 3 turns into -5, while the code -2 tried further down is kept as it is.
  EXPECT_EQ(mail.GetMailer(), -5);
  EXPECT_EQ(mail.GetPath(), QStringLiteral("/Inbox/"));
  EXPECT_EQ(mail.GetVaultID(), -1);
  EXPECT_FALSE(mail.GetAtt());
  // GetFolderRecord hands over a record that the caller has to delete, hence the unique_ptr.
  std::unique_ptr<C_KWDataFolderInfo> folder(mail.GetFolderRecord());
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetFullPath(), QStringLiteral("/folder/"));
  f[0] = "-2";
  // With the directory bit gone the same list is a mail: the import succeeds and there is no
  // folder record to hand out any more.
  f[13] = "0";
  ASSERT_TRUE(mail.ImportChild(JoinList(f, '|'), 0));
  EXPECT_EQ(mail.GetMailer(), -2);
  EXPECT_EQ(mail.GetFolderRecord(), nullptr);
  // Twenty fields are one too few, and an empty text is refused as well.
  f.removeLast();
  EXPECT_FALSE(mail.ImportChild(JoinList(f, '|'), 0));
  EXPECT_FALSE(mail.ImportChild("", 2));
}

TEST_F(Items, FileMetadataAndLegacyList) {
  C_KWDataFileInfo file;
  EXPECT_EQ(file.GetDisplayInfo()->GetIcon(), 3);
  file.SetFlag(C_KWDataFileInfo::kHiddenBit | C_KWDataFileInfo::kReadOnlyBit, true);
  file.SetPermissions(0x6644);
  const QString meta = file.MakeMetaData();
  // Permissions are written in decimal: 0x6644 is 26180, five characters long, hence
  // "permissions=5". The system flag is written as 0 and not left out, which lets a restore clear
  // it.
  EXPECT_EQ(meta, QStringLiteral(
                      "2|#type=1|0|#hidden=1|1|#system=1|0|#readonly=1|1|#permissions=5|26180|#;"));

  C_KWDataFileInfo restored;
  // Set beforehand to show that the restore clears it: the metadata says system 0, and only the
  // hidden and read-only bits may be left.
  restored.SetFlag(C_KWDataFileInfo::kSystemBit, true);
  // The answer is false although flags and permissions are filled in and nothing is logged. A
  // caller can't take false to mean that the record is unchanged.
  EXPECT_FALSE(restored.RestoreFromMetaData(meta + "\r\n"));
  EXPECT_EQ(restored.GetAttributes(),
            uint64_t{C_KWDataFileInfo::kHiddenBit | C_KWDataFileInfo::kReadOnlyBit});
  EXPECT_EQ(restored.GetPermissions(), 0x6644);
  EXPECT_TRUE(log.isEmpty());

  // Version 1, another type and an unknown version change nothing and are logged.
  for (const char* bad : {"1|0|a|b", "2|#type=1|1|#hidden=1|0|#;", "3|#type=1|0|#;"}) {
    log.clear();
    C_KWDataFileInfo r;
    // The flag is set first so that a change would show: the second text carries hidden 0 but
    // belongs to another type, so the flag has to stay.
    r.SetFlag(C_KWDataFileInfo::kHiddenBit, true);
    EXPECT_FALSE(r.RestoreFromMetaData(bad));
    EXPECT_TRUE(r.HasFlag(C_KWDataFileInfo::kHiddenBit));
    EXPECT_EQ(log.size(), 1) << bad;
  }

  QStringList f(11, "x");
  f[0] = "/a/b.txt";
  f[1] = "c:/shown/b.txt";
  f[2] = "9";
  f[3] = "0";
  f[4] = "2002-02-02 00:00:00";
  // This is 2^32 - 1, the 32-bit unsigned form of -1; the mail list above uses the 64-bit form,
  // and both have to read as -1.
  f[6] = "4294967295";
  f[10] = "2|#type=1|0|#;";
  C_KWDataFileInfo legacy;
  // The fields after the type are the whole path, which becomes the id, and the shown path, whose
  // last part becomes the caption. The date also serves as the hash.
  ASSERT_TRUE(legacy.Unserialize("type=0|" + JoinList(f, '|')));
  EXPECT_EQ(legacy.GetID(), QStringLiteral("/a/b.txt"));
  EXPECT_EQ(legacy.GetDisplayInfo()->GetCaption(), QStringLiteral("b.txt"));
  EXPECT_EQ(legacy.GetHash(), QStringLiteral("2002-02-02 00:00:00"));
  EXPECT_EQ(legacy.GetVaultID(), -1);
  EXPECT_EQ(legacy.GetMeta(), f[10]);
  // The fourth field holds the attributes. With the directory bit set, the same text makes the
  // factory return a folder record instead of a file.
  f[3] = "32";
  auto made = Create("type=0|" + JoinList(f, '|'));
  ASSERT_NE(dynamic_cast<C_KWDataFolderInfo*>(made.get()), nullptr);  // a listed folder
  // Ten fields are too few for this form, which needs the eleventh for the metadata.
  f.removeLast();
  EXPECT_FALSE(legacy.Unserialize("type=0|" + JoinList(f, '|')));
}

TEST_F(Items, BookmarkIdsAndMetadata) {
  C_KWDataBookmarkInfo named("", "http://a", 0);
  // A bookmark without a name takes its address as the name.
  EXPECT_EQ(named.GetBookmarkName(), QStringLiteral("http://a"));
  C_KWDataBookmarkInfo empty;
  // The id's text is path, name and address joined by #, so an empty record still gives the two
  // separators.
  EXPECT_EQ(empty.GetID(), Crc8("##"));
  C_KWDataBookmarkInfo b("News", "http://n", 0);
  b.SetPath("/Favorites/");
  EXPECT_EQ(b.GetID(), Crc8("/Favorites/#News#http://n"));
  // One record goes through the vault ids in this order, so 100000 is tried on a record whose
  // browser already reads 3. The metadata check below also depends on that final 3.
  for (const auto& [vault, browser] :
       {std::pair{100013, 1}, {100012, 2}, {100011, 3}, {100000, 3}}) {
    b.SetVaultID(vault);
    EXPECT_EQ(b.GetBrowser(), browser);
  }
  b.SetHash("h");
  EXPECT_EQ(b.MakeMetaData(),
            QStringLiteral("2|#type=1|3|#browser=1|3|#alias=4|News|#url=8|http://n|#hash=1|h|#;"));

  C_KWDataBookmarkInfo r;
  // The restore turns the stored name into the id: the folder and the extension go, and NEWS1234
  // is left. The caption joins alias and address as "News (A)".
  r.SetID("/Favorites/NEWS1234.xml");
  ASSERT_TRUE(r.RestoreFromMetaData("2|#type=1|3|#alias=4|News|#url=1|A|#;\n"));
  EXPECT_EQ(r.GetDisplayInfo()->GetCaption(), QStringLiteral("News (A)"));
  EXPECT_EQ(r.GetID(), QStringLiteral("NEWS1234"));
  EXPECT_TRUE(log.isEmpty());
  C_KWDataBookmarkInfo old;
  // Only the last extension is cut, so x.y.xml gives x.y.
  old.SetID("x.y.xml");
  ASSERT_TRUE(old.RestoreFromMetaData("1|3|a|b|c|d|e|f"));  // read as version 2
  EXPECT_EQ(old.GetID(), QStringLiteral("x.y"));
  EXPECT_TRUE(log.contains(
      Err("C_KWDataBookmarkInfo::RestoreFromMetaData() metadata version not implemented "
          "1|3|a|b|c|d|e|f try with version 2")));
  EXPECT_FALSE(old.RestoreFromMetaData("nobar"));
  EXPECT_FALSE(old.ImportChild("a|b", 0));
}

TEST_F(Items, ContactIdsMetadataAndLegacyList) {
  C_KWDataContactsInfo empty;
  // Five empty parts joined by # leave four separators.
  EXPECT_EQ(empty.GetID(), Crc8("####"));
  EXPECT_FALSE(empty.SupportsOperation(1));
  C_KWDataContactsInfo c;
  c.SetVaultID(110300);
  EXPECT_EQ(c.GetProvider(), 1);
  c.SetVaultID(110000);
  EXPECT_EQ(c.GetProvider(), 1);
  EXPECT_EQ(c.GetParent(), nullptr);

  struct Case {
    const char* meta;
    const char* caption;
  };
  // The number after #type= is the length of the value, so "2|10" is type 10 in two characters.
  // The caption is the alias, followed by the mail address in brackets when there is one.
  for (const Case k : {Case{"2|#type=2|10|#alias=2|al|#;", "al"},
                       Case{"2|#type=2|10|#alias=2|al|#mail=3|a@b|#;\r\n", "al (a@b)"}}) {
    C_KWDataContactsInfo r;
    r.SetID("/path/name.ext");
    ASSERT_TRUE(r.RestoreFromMetaData(k.meta));
    EXPECT_EQ(r.GetDisplayInfo()->GetCaption(), QString(k.caption));
    EXPECT_EQ(r.GetID(), QStringLiteral("name"));
  }
  EXPECT_TRUE(log.isEmpty());
  C_KWDataContactsInfo v1;
  // The version 1 text is read by the version 2 rules and has no keys to find, so the alias set
  // here survives and becomes the caption. The id loses its folder even without an extension to
  // cut.
  v1.SetAlias("kept");
  v1.SetID("a/b");
  ASSERT_TRUE(v1.RestoreFromMetaData("1|10|x|y|z|w|v|u"));
  EXPECT_EQ(v1.GetDisplayInfo()->GetCaption(), QStringLiteral("kept"));
  EXPECT_EQ(v1.GetID(), QStringLiteral("b"));
  EXPECT_TRUE(log.contains(
      Err("C_KWDataContactsInfo::RestoreFromMetaData() metadata version not implemented "
          "1|10|x|y|z|w|v|u try with version 2")));
  EXPECT_FALSE(v1.RestoreFromMetaData("no bar"));

  C_KWDataContactsInfo meta("al", "m", "f", "l", "p", "h", 3);
  EXPECT_EQ(meta.MakeMetaData(),
            QStringLiteral("2|#type=2|10|#provider=1|3|#alias=2|al|#mail=1|m|#firstname=1|f|"
                           "#lastname=1|l|#phone=1|p|#hash=1|h|#;"));

  QStringList f(16, "x");
  f[0] = "hash";
  // This field holds path and alias together: "/book/" goes to the path and "alias" to the alias.
  // The shown name two lines below uses backslashes, and its last part has to be found all the
  // same.
  f[1] = "/book/alias";
  f[4] = "c:\\shown\\cap";
  f[7] = "4";
  f[9] = "110200";
  f[10] = "0";
  f[12] = "12";
  C_KWDataContactsInfo legacy;
  ASSERT_TRUE(legacy.Unserialize("type=10|" + JoinList(f, '|')));
  EXPECT_EQ(legacy.GetPath(), QStringLiteral("/book/"));
  EXPECT_EQ(legacy.GetAlias(), QStringLiteral("alias"));
  EXPECT_EQ(legacy.GetDisplayInfo()->GetCaption(), QStringLiteral("cap"));
  EXPECT_EQ(legacy.GetProvider(), 3);
  EXPECT_EQ(legacy.GetHash(), QStringLiteral("hash"));
  // A seventeenth field is optional; when present it replaces the path taken from the second
  // field.
  f << "/other/";
  ASSERT_TRUE(legacy.Unserialize("type=10|" + JoinList(f, '|')));
  EXPECT_EQ(legacy.GetPath(), QStringLiteral("/other/"));
  // The eleventh field holds the attributes. The directory bit makes the factory build a folder,
  // whose full path joins the seventeenth field and the alias: /other/ and alias/.
  f[10] = "32";
  auto made = Create("type=10|" + JoinList(f, '|'));
  auto* folder = dynamic_cast<C_KWDataFolderInfo*>(made.get());
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetFullPath(), QStringLiteral("/other/alias/"));
  // Two fields go, because sixteen are still a valid list; fifteen are the first count to be
  // refused.
  f.removeLast();
  f.removeLast();
  EXPECT_FALSE(legacy.Unserialize("type=10|" + JoinList(f, '|')));
  EXPECT_EQ(legacy.GetAlias(), QStringLiteral("alias"));
}

TEST_F(Items, SetSourceAcrossClasses) {
  C_KWDataMailInfo mail;
  mail.SetSubject("Meeting");
  mail.SetSender("s");
  mail.GetDisplayInfo()->SetCaption("Meeting");
  C_KWDataBookmarkInfo bookmark("News", "http://n", 1);
  bookmark.GetDisplayInfo()->SetCaption("News");
  C_KWDataContactsInfo contact("al", "a@b", "", "", "", "", 0);
  // The caption differs from the alias to show that the file name is made from the caption, and
  // its slash has to become an underscore so the name can't climb out of a folder.
  contact.GetDisplayInfo()->SetCaption("../al");
  C_KWDataRemoteFileInfo remote;
  remote.SetFullPath("/r/doc.txt");
  C_KWDataFileInfo hidden;
  hidden.SetFlag(C_KWDataFileInfo::kHiddenBit, true);
  hidden.SetPermissions(0x644);
  // The remote record carries a hidden file's metadata, from which a file record made from it
  // takes its flags and permissions further down.
  remote.SetMeta(hidden.MakeMetaData());

  struct Case {
    const I_KWDataInfo* source;
    const char* name;
  };
  for (const Case c : {Case{&mail, "Meeting.eml"}, Case{&bookmark, "News.xml"},
                       Case{&contact, ".._al.xml"}, Case{&remote, "doc.txt"}}) {
    C_KWDataFileInfo file;
    // The second argument becomes the new record's vault id.
    EXPECT_TRUE(file.SetSource(c.source, 4));
    EXPECT_EQ(file.GetName(), QString(c.name));
    EXPECT_EQ(file.GetVaultID(), 4);
  }
  C_KWDataFileInfo fromRemote;
  ASSERT_TRUE(fromRemote.SetSource(&remote, -1));
  EXPECT_TRUE(fromRemote.HasFlag(C_KWDataFileInfo::kHiddenBit));
  EXPECT_EQ(fromRemote.GetPermissions(), 0x644);
  C_KWDataFileInfo none;
  EXPECT_FALSE(none.SetSource(nullptr, 1));
  C_KWDataFolderInfo folder("/f/", 1, "-");
  // A folder can't be the source of a file record, and neither can a null pointer.
  EXPECT_FALSE(none.SetSource(&folder, 1));

  // The remote copy of a mail is named after its subject, kept inside its folder.
  const QString id = mail.GetID();
  struct Subject {
    QString subject;
    QString name;
  };
  const QString e = QString::fromUtf8("é");
  // Slashes, backslashes and control characters become underscores, and a subject of ".." becomes
  // "_". The limit is 128 bytes of UTF-8: é takes two, so 70 of them are cut to 64. With "x" in
  // front, 64 would make 129 bytes, so 63 stay, since a character is not split.
  for (const Subject& s :
       {Subject{"Meeting", "Meeting"}, Subject{"../../etc/passwd", ".._.._etc_passwd"},
        Subject{"..", "_"}, Subject{"a\\b\tc\x7f", "a_b_c_"},
        Subject{e.repeated(70), e.repeated(64)},
        Subject{"x" + e.repeated(64), "x" + e.repeated(63)}}) {
    // The id was made before this loop and doesn't follow the subject, which is why the same `id`
    // is expected in each name.
    mail.SetSubject(s.subject);
    C_KWDataRemoteFileInfo copy;
    ASSERT_TRUE(copy.SetSource(&mail, 2));
    EXPECT_EQ(copy.GetName(), s.name + "_#" + id + ".eml") << s.subject.toStdString();
    // The 14 bytes beyond the subject's 128 are "_#", eight characters of id and ".eml".
    EXPECT_LE(copy.GetName().toUtf8().size(), 128 + 14);
    // The mail record's id rule still reads the stored name back.
    C_KWDataMailInfo back;
    back.SetID(copy.GetName());
    back.RestoreFromMetaData("2|#type=1|1|#;");
    EXPECT_EQ(back.GetID(), id);
  }
  C_KWDataRemoteFileInfo fromBookmark;
  ASSERT_TRUE(fromBookmark.SetSource(&bookmark, 2));
  // The remote copy of a bookmark is named after its id, unlike the local file above, which took
  // the caption.
  EXPECT_EQ(fromBookmark.GetName(), bookmark.GetID() + ".xml");
  C_KWDataFileInfo local("/l/data.bin", "2001-01-01 00:00:00", 9);
  C_KWDataRemoteFileInfo fromLocal;
  ASSERT_TRUE(fromLocal.SetSource(&local, 2));
  EXPECT_EQ(fromLocal.GetName(), QStringLiteral("data.bin"));
  EXPECT_EQ(fromLocal.GetSize(), 9u);  // no crypt type set without an application centre
  C_KWDataRemoteFileInfo remoteSource;
  remoteSource.SetFullPath("/s/x");
  remoteSource.SetDid("D");
  remoteSource.SetCryptType(1);
  C_KWDataRemoteFileInfo fromRemoteFile;
  ASSERT_TRUE(fromRemoteFile.SetSource(&remoteSource, 2));
  EXPECT_EQ(fromRemoteFile.GetDid(), QStringLiteral("D"));
  EXPECT_EQ(fromRemoteFile.GetCryptType(), 1);
  EXPECT_EQ(fromRemoteFile.GetID(), QStringLiteral("/s/x"));
  // A source whose metadata is a well-formed version 1 remote text answers at once.
  remoteSource.SetMeta("1|12|dd|gg|2|0|0|0");
  // The did in the source's metadata wins over the one set on the source itself: "dd", not "D".
  ASSERT_TRUE(fromRemoteFile.SetSource(&remoteSource, 2));
  EXPECT_EQ(fromRemoteFile.GetDid(), QStringLiteral("dd"));
  EXPECT_FALSE(fromRemoteFile.SetSource(&folder, 2));

  // Same-class sources when the metadata does not read.
  C_KWDataMailInfo mailCopy;
  // The mail has no metadata to read, so the fields have to come from the source record directly,
  // together with the id it already had.
  mail.SetFid("f");
  ASSERT_TRUE(mailCopy.SetSource(&mail, 1));
  EXPECT_EQ(mailCopy.GetFid(), QStringLiteral("f"));
  EXPECT_EQ(mailCopy.GetID(), id);
  C_KWDataBookmarkInfo bookmarkCopy;
  ASSERT_TRUE(bookmarkCopy.SetSource(&bookmark, 1));
  EXPECT_EQ(bookmarkCopy.GetUrl(), QStringLiteral("http://n"));
  EXPECT_FALSE(bookmarkCopy.SetSource(&mail, 1));
  C_KWDataContactsInfo contactCopy;
  contact.SetContactID("cid");
  ASSERT_TRUE(contactCopy.SetSource(&contact, 1));
  EXPECT_EQ(contactCopy.GetContactID(), QStringLiteral("cid"));
  EXPECT_FALSE(contactCopy.SetSource(&mail, 1));
  // With well-formed metadata of its own type the source's icon is set.
  contact.SetMeta(contact.MakeMetaData());
  ASSERT_TRUE(contactCopy.SetSource(&contact, 1));
  EXPECT_EQ(contactCopy.GetDisplayInfo()->GetIcon(), 5);
}

}  // namespace
