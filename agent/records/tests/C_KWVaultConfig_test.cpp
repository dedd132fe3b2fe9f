// Vault configurations: both text forms, the refusals, and the object factory.
#include "agent/records/C_KWVaultConfig.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDataUtils.h"

// These tests write vault and mail configurations in their serialized and disk text forms, read
// them back into fresh objects, and check which type codes are accepted. The two forms are not
// interchangeable for a remote vault: the disk form swaps the second and third texts and has six
// items instead of seven, so each must go to its own reader. The last test sends serialized texts
// through the object factory and expects the same text back from the object it makes.
TEST(VaultConfig, RemoteFormsAndTheirReaders) {
  C_KWVaultRemoteConfig remote("/r/");
  remote.SetSecondText("a");
  remote.SetThirdText("b");
  remote.SetVaultID(13000);
  EXPECT_EQ(remote.Serialize(), "type=101|/r/|a|b|1|13000|1");
  EXPECT_EQ(remote.ToDisk(), "type=101|/r/|b|a|13000|1");

  C_KWVaultRemoteConfig fresh(QString{});
  ASSERT_TRUE(fresh.FromDisk(remote.ToDisk()));
  EXPECT_EQ(fresh.GetText(), "/r/");
  EXPECT_EQ(fresh.GetSecondText(), "a");
  EXPECT_EQ(fresh.GetThirdText(), "b");
  EXPECT_EQ(fresh.GetVaultID(), 13000);
  EXPECT_TRUE(fresh.GetSecondFlag());
  EXPECT_FALSE(fresh.GetFirstFlag());
  C_KWVaultRemoteConfig other(7);
  EXPECT_FALSE(other.Unserialize(remote.ToDisk()));  // 6 items are too few
  EXPECT_EQ(other.GetVaultID(), 7);
  ASSERT_TRUE(other.Unserialize(remote.Serialize()));
  EXPECT_EQ(other.Serialize(), remote.Serialize());
  EXPECT_FALSE(other.FromDisk("type=100|/r/|b|a|13000|1"));
}

TEST(VaultConfig, RootsWithBarsOrEmptySurviveBothForms) {
  // The bar is also the field separator, so "/a|b/" would split into two fields if the root were
  // written and read without care. The empty root checks that a blank field still counts as a
  // field.
  for (const QString& root : {QString("/a|b/"), QString()}) {
    C_KWVaultLocalConfig local(root);
    C_KWVaultLocalConfig localBack;
    ASSERT_TRUE(localBack.Unserialize(local.Serialize()));
    EXPECT_EQ(localBack.GetText(), root);
    ASSERT_TRUE(localBack.FromDisk(local.ToDisk()));
    EXPECT_EQ(localBack.GetText(), root);

    C_KWVaultRemoteConfig remote(root);
    // Starting from "x" makes an empty root a real check: a reader that skipped the empty field
    // would leave "x" behind.
    C_KWVaultRemoteConfig remoteBack(QStringLiteral("x"));
    ASSERT_TRUE(remoteBack.Unserialize(remote.Serialize()));
    EXPECT_EQ(remoteBack.GetText(), root);
    ASSERT_TRUE(remoteBack.FromDisk(remote.ToDisk()));
    EXPECT_EQ(remoteBack.GetText(), root);
  }
  EXPECT_EQ(C_KWVaultLocalConfig("/").GetText(), QString());
}

TEST(VaultConfig, MailCodesAndBookmarkRefusal) {
  C_KWMailConfigOE oe;
  EXPECT_EQ(oe.GetType(), 105);
  // The mail reader takes over the type found in the text, so an object made as 105 becomes 111.
  EXPECT_TRUE(oe.Unserialize("type=111|x"));
  EXPECT_EQ(oe.GetType(), 111);
  EXPECT_EQ(oe.GetText(), "x");
  // A failed read is not neutral here: text without a type replaces the earlier 111 with -5.
  EXPECT_FALSE(oe.Unserialize("abc"));
  EXPECT_EQ(oe.GetType(), -5);
  EXPECT_EQ(C_KWContactConfigWindowsContacts("s").ToDisk(), "type=113|s");

  QStringList log;
  // The sink holds a reference to the local list, so it is cleared below before the list goes out
  // of scope.
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& t) { log << t; });
  C_KWVaultBookmarkSafariConfig safari;
  EXPECT_EQ(safari.GetType(), 116);
  EXPECT_TRUE(safari.Serialize().isNull());
  EXPECT_TRUE(safari.ToDisk().isNull());
  EXPECT_EQ(log.count("   -Error-C_KWVaultLocalConfig::Serialize() -> Invalid type"), 2);
  KWSetLogSink({});
  // Reading is the reverse of what the type suggests: 100 is accepted, while the object's own 116
  // is refused.
  EXPECT_TRUE(safari.Unserialize("type=100|/x/"));
  EXPECT_EQ(safari.GetText(), "/x/");
  EXPECT_FALSE(safari.Unserialize("type=116|/y/"));
}

TEST(VaultConfig, ObjectFactoryMakesEachConfiguration) {
  const QString texts[] = {"type=100|/l/",   "type=101|/r/|a|b|1|5|0", "type=104|s", "type=105|s",
                           "type=106|s",     "type=107|s",             "type=110|s", "type=111|s",
                           "type=112|s",     "type=113|s"};
  for (const QString& text : texts) {
    I_KWSerialize* made = nullptr;
    ASSERT_TRUE(C_KWDataUtils::CreateFromSerialized(text, &made)) << text.toStdString();
    // The caller owns the object the factory returns through the pointer.
    std::unique_ptr<I_KWSerialize> owner(made);
    EXPECT_EQ(made->GetType(), GetSerialType(text));
    EXPECT_EQ(made->Serialize(), text);
  }
  for (const char* text : {"type=115|s", "type=121|s"}) {
    I_KWSerialize* made = nullptr;
    EXPECT_FALSE(C_KWDataUtils::CreateFromSerialized(text, &made)) << text;
  }
}
