// The login record and the backup-point record it keeps: keyed and legacy
// texts, the reply block reader and the free space a copy derives.
#include <gtest/gtest.h>

#include <memory>

#include "agent/foundation/KWList.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"

namespace {

// Checks the keyed text form of two records, a backup point (type 25) and the login (type 17) that
// nests one, along with the older positional login text and the reply block that fills a backup
// point. Records are written with Serialize, rebuilt through Create and compared field by field,
// or read into an object that already holds values, to show what a refused or partial text leaves
// behind. Copies matter too: an ordinary backup copy recomputes free space from quota and use, and
// a login takes its copy that way.
const QString kDefaultBackupText =
    "type=25|ver=1|#nb=1|0|#size=1|0|#sizefree=20|18446744073709551615|#sizemax=1|0|#limited=1|0|#"
    ";";

// The factory hands back a raw pointer that the caller must delete, so it is wrapped at once. A
// text that yields no object gives a null pointer, which the callers catch after their
// dynamic_cast.
std::unique_ptr<I_KWSerialize> Create(const QString& text) {
  I_KWSerialize* out = nullptr;
  C_KWDataUtils::CreateFromSerialized(text, &out);
  return std::unique_ptr<I_KWSerialize>(out);
}

// The figures are compared one by one as well, so that the check does not depend on which fields
// IsSame covers.
void ExpectSameBackup(const C_KWDataBackupInfo& a, const C_KWDataBackupInfo& b) {
  EXPECT_TRUE(a.IsSame(&b));
  EXPECT_EQ(a.GetFileCount(), b.GetFileCount());
  EXPECT_EQ(a.GetSpaceUsed(), b.GetSpaceUsed());
  EXPECT_EQ(a.GetFreeSpace(), b.GetFreeSpace());
  EXPECT_EQ(a.GetQuota(), b.GetQuota());
  EXPECT_EQ(a.GetDateLastUsed(), b.GetDateLastUsed());
  EXPECT_EQ(a.IsUnlimited(), b.IsUnlimited());
}

TEST(Backup, DefaultTextRoundTripAndRefusedTexts) {
  C_KWDataBackupInfo empty;
  EXPECT_EQ(empty.Serialize(), kDefaultBackupText);
  auto made = Create(kDefaultBackupText);
  auto* back = dynamic_cast<C_KWDataBackupInfo*>(made.get());
  ASSERT_NE(back, nullptr);
  ExpectSameBackup(empty, *back);

  C_KWDataBackupInfo full;
  // The name holds the format's own separators. It survives only because each value is read by its
  // stated length, not by searching for the next bar.
  full.SetName("n|#;");
  full.SetWorkstationID("w");
  full.SetWorkstationName("wn");
  full.SetSessionName("s");
  full.SetNetworkName("net");
  // Above the signed 32-bit maximum of 2147483647 but within unsigned range, so a signed
  // conversion on the way would show.
  full.SetFileCount(4000000000u);
  full.SetSpaceUsed(5);
  full.SetFreeSpace(6);
  full.SetQuota(UINT64_MAX);
  full.SetDateLastUsed("2015-01-01 00:00:00");
  full.SetUnlimited(true);
  made = Create(full.Serialize());
  back = dynamic_cast<C_KWDataBackupInfo*>(made.get());
  ASSERT_NE(back, nullptr);
  ExpectSameBackup(full, *back);
  EXPECT_EQ(back->GetWorkstationName(), QStringLiteral("wn"));

  // Another version or type changes nothing; open figures mean no limit.
  for (const char* bad :
       {"type=25|ver=2|#name=1|x|#;", "type=17|ver=1|#name=1|x|#;", "type=25|#name=1|x|#;", "x"}) {
    // The third text has no version and the last no header at all. Both are refused before the
    // name x can replace the one already held.
    EXPECT_FALSE(full.Unserialize(bad)) << bad;
    EXPECT_EQ(full.GetName(), QStringLiteral("n|#;"));
  }
  C_KWDataBackupInfo open;
  ASSERT_TRUE(open.Unserialize(
      "type=25|ver=1|#sizefree=20|18446744073709551615|#sizemax=2|-1|#limited=1|0|#;"));
  // The flag in the text is 0, yet the record reads as unlimited because the free space is the
  // largest 64-bit value and the quota is -1.
  EXPECT_TRUE(open.IsUnlimited());
  ASSERT_TRUE(open.Unserialize("type=25|ver=1|#limited=2|-1|#;"));
  EXPECT_TRUE(open.IsUnlimited());
  // The same object held the largest value from the text before, so 0 shows that reading resets
  // figures whose keys are absent.
  EXPECT_EQ(open.GetFreeSpace(), 0u);  // an absent figure reads 0, not "none"
  // A cut text still gives the keys read before the cut.
  ASSERT_TRUE(open.Unserialize("type=25|ver=1|#name=1|a|#wsid=9|b"));
  // The last value claims 9 characters and only one follows. The read still succeeds and keeps the
  // name that came before it.
  EXPECT_EQ(open.GetName(), QStringLiteral("a"));

  C_KWDataBackupInfo caseDiffers;
  caseDiffers.SetName("N|#;");
  EXPECT_FALSE(full.IsSame(&caseDiffers));
  EXPECT_FALSE(full.IsSame(nullptr));
}

TEST(Backup, ReplyBlocksAndTheLoginCopy) {
  struct Case {
    const char* quota;
    const char* free;
    const char* unlimited;
    uint64_t freeAfter;
    bool unlimitedAfter;
  };
  // With quota 100 and free 150 the free space is capped to 100. With quota -1 there is no cap, so
  // 150 stays, and the flag decides. When both are -1 the record is unlimited even though the flag
  // says 0.
  for (const Case c : {Case{"-1", "-1", "0", UINT64_MAX, true}, Case{"100", "150", "1", 100, true},
                       Case{"-1", "150", "0", 150, false}, Case{"-1", "150", "1", 150, true}}) {
    C_KWFLU block;
    block.AddValue("backup_name", "b");
    block.AddValue("nb_files", "12");
    block.AddValue("user_space_quota", c.quota);
    block.AddValue("user_space_free", c.free);
    block.AddValue("backup_space_used", "30");
    block.AddValue("backup_unlimited", c.unlimited);
    C_KWDataBackupInfo b;
    ASSERT_TRUE(b.ImportFLU(&block));
    EXPECT_EQ(b.GetFreeSpace(), c.freeAfter) << c.quota << " " << c.free;
    EXPECT_EQ(b.IsUnlimited(), c.unlimitedAfter) << c.quota << " " << c.free;
    EXPECT_EQ(b.GetFileCount(), 12u);
  }
  C_KWDataBackupInfo untouched;
  untouched.SetName("kept");
  EXPECT_FALSE(untouched.ImportFLU(nullptr));
  EXPECT_EQ(untouched.GetName(), QStringLiteral("kept"));
  C_KWFLU bare;
  // A block without any keys is accepted, unlike a null one, and the quota then reads 0 rather
  // than open.
  ASSERT_TRUE(untouched.ImportFLU(&bare));
  EXPECT_EQ(untouched.GetQuota(), 0u);

  // The copy a login record keeps derives an open free space from the quota;
  // space used beyond the quota leaves nothing free.
  struct Copy {
    uint64_t quota;
    uint64_t used;
    uint64_t free;
  };
  // 1000 less 300 gives 700. An open quota stays open instead of losing 300, and 1500 used of 1000
  // gives 0 where a plain unsigned subtraction would wrap to a huge number.
  for (const Copy c : {Copy{1000, 300, 700}, Copy{UINT64_MAX, 300, UINT64_MAX}, Copy{1000, 1500, 0},
                       Copy{1000, 1000, 0}}) {
    C_KWDataBackupInfo source;
    source.SetQuota(c.quota);
    source.SetSpaceUsed(c.used);
    EXPECT_EQ(C_KWDataBackupInfo(source).GetFreeSpace(), c.free) << c.quota << " " << c.used;
    // ExactCopy keeps the source's free space as it stands, here the default that was never set.
    EXPECT_EQ(C_KWDataBackupInfo::ExactCopy(source).GetFreeSpace(), UINT64_MAX);
    C_KWDataLoginInfo login;
    EXPECT_EQ(login.SetBackupInfo(&source)->GetFreeSpace(), c.free);
  }
}

TEST(Login, KeyedTextsRoundTrip) {
  C_KWDataLoginInfo empty;
  const QString text = empty.Serialize();
  // A new login already holds a default backup record. Its text is nested as one value of 94 UTF-8
  // bytes, separators included, so the outer reader has to step over it by length.
  EXPECT_EQ(text,
            "type=17|ver=1|#backupinfo=" + QString::number(kDefaultBackupText.toUtf8().size()) +
                "|" + kDefaultBackupText + "|#usertype=1|0|#quota=1|0|#count=1|0|#;");
  auto made = Create(text);
  auto* back = dynamic_cast<C_KWDataLoginInfo*>(made.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Serialize(), text);

  // The password has 7 characters but 8 UTF-8 bytes, so a writer and reader that count differently
  // would cut it or run past it.
  C_KWDataLoginInfo full("user", QString::fromUtf8("pâss|#;"));
  full.SetDomain("dom");
  full.SetKey("key");
  full.SetEmail("u@x");
  full.SetSsoMode("sso");
  full.SetAutoTicket("ticket");
  full.SetUserID("uid");
  full.SetUserType(-1);
  full.SetQuota(-5);
  full.SetCount(7);
  full.GetBackupInfo()->SetName("backup");
  // Negative numbers are widened to 64 bits and written unsigned, so -1 becomes 2^64 - 1 with its
  // 20 digits. Reading must turn that back into -1.
  EXPECT_TRUE(full.Serialize().contains("#usertype=20|18446744073709551615|"));
  made = Create(full.Serialize());
  back = dynamic_cast<C_KWDataLoginInfo*>(made.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Serialize(), full.Serialize());
  EXPECT_EQ(back->GetPassword(), full.GetPassword());
  EXPECT_EQ(back->GetAutoTicket(), QStringLiteral("ticket"));
  EXPECT_EQ(back->GetUserID(), QStringLiteral("uid"));
  EXPECT_EQ(back->GetUserType(), -1);
  EXPECT_EQ(back->GetQuota(), -5);
  EXPECT_EQ(back->GetCount(), 7);
  ASSERT_NE(back->GetBackupInfo(), nullptr);
  EXPECT_EQ(back->GetBackupInfo()->GetName(), QStringLiteral("backup"));

  // No backup point, or one that is not a backup-point text: none is kept.
  for (const QString& backup :
       {QString(), QStringLiteral("type=23|ver=1|#;"), QStringLiteral("garbage")}) {
    C_KWFLU flu;
    flu.AddValue("login", "l");
    flu.AddValue("backupinfo", backup);
    C_KWDataLoginInfo r;
    ASSERT_TRUE(r.Unserialize("type=17|ver=1|" + flu.GetFLUString()));
    // The new record started with a backup point, so reading has to drop it, not just skip the bad
    // value.
    EXPECT_EQ(r.GetBackupInfo(), nullptr);
    EXPECT_FALSE(r.Serialize().contains("backupinfo"));
    C_KWDataLoginInfo copy(r);
    // Copying does not carry the absence over: the copy of a login without a backup point has one.
    ASSERT_NE(copy.GetBackupInfo(), nullptr);
  }

  // Copies are independent; IsSame looks at key, domain, login and e-mail only.
  C_KWDataLoginInfo copy(full);
  ASSERT_NE(copy.GetBackupInfo(), nullptr);
  EXPECT_NE(copy.GetBackupInfo(), full.GetBackupInfo());
  EXPECT_EQ(copy.GetBackupInfo()->GetName(), QStringLiteral("backup"));
  EXPECT_EQ(copy.GetBackupInfo()->GetFreeSpace(), 0u);  // derived from quota 0 and nothing used
  for (auto get : {&C_KWDataLoginInfo::GetDomain, &C_KWDataLoginInfo::GetKey,
                   &C_KWDataLoginInfo::GetLogin, &C_KWDataLoginInfo::GetPassword,
                   &C_KWDataLoginInfo::GetEmail, &C_KWDataLoginInfo::GetSsoMode,
                   &C_KWDataLoginInfo::GetAutoTicket, &C_KWDataLoginInfo::GetUserID}) {
    EXPECT_EQ((copy.*get)(), (full.*get)());
  }
  EXPECT_EQ(copy.GetUserType(), -1);
  EXPECT_EQ(copy.GetQuota(), -5);
  EXPECT_EQ(copy.GetCount(), 7);
  copy.SetPassword("other");
  copy.SetUserID("other");
  copy.SetAutoTicket("");
  copy.SetQuota(0);
  copy.SetBackupInfo(nullptr);
  // Password, user ID, ticket, quota and backup point now all differ, and the records still count
  // as the same. Changing the e-mail alone then ends that.
  EXPECT_TRUE(full.IsSame(&copy));
  copy.SetEmail("other");
  EXPECT_FALSE(full.IsSame(&copy));
  EXPECT_FALSE(full.IsSame(nullptr));

  for (const char* bad :
       {"type=18|ver=1|#login=1|x|#;", "type=17|ver=2|#login=1|x|#;", "nothing"}) {
    EXPECT_FALSE(full.Unserialize(bad)) << bad;
    EXPECT_EQ(full.GetLogin(), QStringLiteral("user"));
  }
}

TEST(Login, LegacyListForm) {
  // The older form goes by position: key, login, password, e-mail, domain, last-used date, then
  // space used at index 7, file count at 8 and SSO mode at 9.
  QStringList f = {"key",        "login", "pw",   "mail",       "domain",
                   "2001-01-01", "x",     "4096", "4294967297", "sso"};
  C_KWDataLoginInfo login;
  login.SetAutoTicket("old");
  login.SetUserID("uid");
  ASSERT_TRUE(login.Unserialize("type=17|" + JoinList(f, '|')));
  EXPECT_EQ(login.GetKey(), QStringLiteral("key"));
  EXPECT_EQ(login.GetLogin(), QStringLiteral("login"));
  EXPECT_EQ(login.GetPassword(), QStringLiteral("pw"));
  EXPECT_EQ(login.GetEmail(), QStringLiteral("mail"));
  EXPECT_EQ(login.GetDomain(), QStringLiteral("domain"));
  EXPECT_EQ(login.GetSsoMode(), QStringLiteral("sso"));
  // A text too short to hold a ticket clears the old one, while the user ID, set the same way
  // beforehand, is left alone.
  EXPECT_TRUE(login.GetAutoTicket().isEmpty());
  EXPECT_EQ(login.GetUserID(), QStringLiteral("uid"));
  ASSERT_NE(login.GetBackupInfo(), nullptr);
  // The list has no separate backup name, so the domain serves as both.
  EXPECT_EQ(login.GetBackupInfo()->GetName(), QStringLiteral("domain"));
  EXPECT_TRUE(login.GetBackupInfo()->GetWorkstationID().isEmpty());
  // 4294967297 is 2^32 + 1, so its low 32 bits leave 1.
  EXPECT_EQ(login.GetBackupInfo()->GetFileCount(), 1u);  // kept to 32 bits
  EXPECT_EQ(login.GetBackupInfo()->GetSpaceUsed(), 4096u);
  EXPECT_EQ(login.GetBackupInfo()->GetDateLastUsed(), QStringLiteral("2001-01-01"));

  f << "ws"
    << "11"
    << "12";
  ASSERT_TRUE(login.Unserialize("type=17|" + JoinList(f, '|')));
  EXPECT_EQ(login.GetBackupInfo()->GetWorkstationID(), QStringLiteral("ws"));
  // Thirteen fields add the workstation ID at index 10 but still no ticket, which is read from the
  // fourteenth.
  EXPECT_TRUE(login.GetAutoTicket().isEmpty());
  f << "auto";
  ASSERT_TRUE(login.Unserialize("type=17|" + JoinList(f, '|')));
  EXPECT_EQ(login.GetAutoTicket(), QStringLiteral("auto"));

  // Nine fields are refused and change nothing.
  f = f.mid(0, 9);
  // Ten fields are the minimum. The altered login would show up in the record if the short list
  // were read even in part.
  f[1] = "changed";
  EXPECT_FALSE(login.Unserialize("type=17|" + JoinList(f, '|')));
  EXPECT_EQ(login.GetLogin(), QStringLiteral("login"));
}

}  // namespace
