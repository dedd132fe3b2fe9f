// Records built for vaults inside a booted centre: the registry it owns, the
// record kinds of vaults, moving records between vaults, local vault ids, the
// vaults' names, and record files in the centre's memory mode.
#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/stores/C_KWDataInfoFile.h"
#include "agent/stores/C_KWMetaVaultInfo.h"
#include "test/support/TestSupport.h"

namespace {

// Boots a centre from a fresh install folder and returns the global instance, which no caller
// deletes. The folder string ends in "/" because file names are appended to it directly.
C_KWAppCenter* Boot() {
  QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                    R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""},
                        {"name":"SERVER_URL","value":"https://svc.example","description":""}])");
  BootstrapAppCenter(11, 7, dir);
  return TheAppCenter();
}

// The record's size of 12 is the value that the vault-moving test expects to find again on a
// record of another kind.
std::unique_ptr<C_KWDataFileInfo> LocalFile(const QString& fullPath, int32_t vault) {
  auto f = std::make_unique<C_KWDataFileInfo>();
  f->SetFullPath(fullPath);
  f->SetVaultID(vault);
  f->SetSize(12);
  return f;
}

}  // namespace

TEST(VaultRecords, RegistryAndRecordKinds) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  I_KWMetaVaultInfo* registry = c->GetMetaVaultInfo();
  ASSERT_NE(registry, nullptr);
  // Asking twice gives the same pointer: the centre keeps one registry, and callers must not
  // delete it.
  EXPECT_EQ(c->GetMetaVaultInfo(), registry);
  // The "Hoardline" folder is the CLIENT_NAME that Boot() wrote to the configuration.
  EXPECT_EQ(static_cast<C_KWMetaVaultInfo*>(registry)->GetFileName(),
            CommonAppDataFolder() + "Hoardline/DataCfg/VaultsInfos.cfg");

  const struct {
    int32_t kind;
    // A null result is read as -1, so kinds 11 and -2 stand for numbers that no record can be
    // created from.
    int32_t type;
  } kinds[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 10}, {12, 12}, {11, -1}, {-2, -1}};
  for (const auto& k : kinds) {
    std::unique_ptr<I_KWDataInfo> r(C_KWDataUtils::CreateDataInfo(k.kind));
    EXPECT_EQ(r ? r->GetType() : -1, k.type) << k.kind;
  }
  const struct {
    int32_t vault;
    // The vault id decides the record's kind: 101300 gives type 1 and 13000 gives type 12, while
    // the unknown 123456 gives none.
    int32_t type;
  } vaults[] = {{101300, 1}, {100001, 0}, {13000, 12}, {110300, 10}, {100013, 3}, {123456, -1}};
  for (const auto& v : vaults) {
    std::unique_ptr<I_KWDataInfo> r(C_KWDataUtils::CreateDataInfoForVault(v.vault));
    EXPECT_EQ(r ? r->GetType() : -1, v.type) << v.vault;
  }

  std::unique_ptr<C_KWDataFolderInfo> root(C_KWDataFolderInfo::CreateRoot(0));
  EXPECT_TRUE(C_KWDataUtils::IsRootFolder(root.get()));
  C_KWDataFolderInfo named("/a/b", 0, "-");
  EXPECT_FALSE(C_KWDataUtils::IsRootFolder(&named));
  EXPECT_FALSE(C_KWDataUtils::IsRootFolder(nullptr));
  C_KWDataRemoteFileInfo remote;
  EXPECT_FALSE(C_KWDataUtils::IsRootFolder(&remote));

  // The container class is known to the object factory once a centre exists.
  I_KWSerialize* made = nullptr;
  const QString listing = QString::fromStdString(nvtest::MakeTempDir("c")) + "/l";
  // The text before "|" picks the class to create. The object comes back through the out pointer
  // and belongs to the caller.
  ASSERT_TRUE(C_KWDataUtils::CreateFromSerialized("type=18|" + listing, &made));
  EXPECT_EQ(made->GetType(), 18);
  delete made;
}

TEST(VaultRecords, MovingRecordsBetweenVaults) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  QStringList log;
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& t) { log << t; });

  auto file = LocalFile(DocumentsFolder() + "x/a.txt", 100001);
  file->SetPath("/x/");
  I_KWDataInfo* out = nullptr;
  ASSERT_TRUE(C_KWDataUtils::BuildDataInfo(file.get(), 100001, &out));
  // The result is owned separately from the source even when the vault does not change, so it has
  // to be a new object with the same ID.
  std::unique_ptr<I_KWDataInfo> same(out);
  EXPECT_EQ(same->GetID(), file->GetID());
  EXPECT_EQ(same->GetVaultID(), 100001);

  // Another local vault: the path moves under the target's root.
  ASSERT_TRUE(C_KWDataUtils::BuildDataInfo(file.get(), 100000, &out));
  std::unique_ptr<I_KWDataInfo> moved(out);
  EXPECT_EQ(moved->GetType(), 0);
  EXPECT_EQ(moved->GetVaultID(), 100000);
  // The source's path "/x/" was relative to its vault. In vault 100000 it becomes the documents
  // folder plus "x/".
  EXPECT_EQ(moved->GetPath(), DocumentsFolder() + "x/");

  // A vault of another configuration type: a record of its kind, from the source.
  ASSERT_TRUE(C_KWDataUtils::BuildDataInfo(file.get(), 13000, &out));
  std::unique_ptr<I_KWDataInfo> remote(out);
  EXPECT_EQ(remote->GetType(), 12);
  EXPECT_EQ(remote->GetVaultID(), 13000);
  EXPECT_EQ(remote->GetSize(), 12u);

  log.clear();
  EXPECT_FALSE(C_KWDataUtils::BuildDataInfo(nullptr, 1, &out));
  EXPECT_FALSE(C_KWDataUtils::BuildDataInfo(file.get(), 999999, &out));
  // Before these calls the pointer still held the remote record's address, so null here shows that
  // a failed build for an unknown vault clears it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(log, (QStringList{"   -Error-C_KWDataUtils::BuildDataInfo() Param are NULL",
                              "   -Error-C_KWMetaVaultInfo::BuildDataInfo() cannot get the vault infos"}));

  // A record rebuilt from the metadata another one carries.
  C_KWDataRemoteFileInfo holder;
  holder.SetFullPath("/r/a.txt");
  holder.SetMeta(file->MakeMetaData());
  ASSERT_TRUE(C_KWDataInfo::BuildDataInfoFromMetaData(&holder, &out));
  std::unique_ptr<I_KWDataInfo> fromMeta(out);
  // The holder is a remote record, yet the result has type 0: the kind comes from the carried
  // metadata, not from the holder.
  EXPECT_EQ(fromMeta->GetType(), 0);
  log.clear();
  EXPECT_FALSE(C_KWDataInfo::BuildDataInfoFromMetaData(nullptr, &out));
  EXPECT_EQ(log, QStringList{"   -Error-C_KWDataInfo::BuildDataInfoFromMetaData() null param"});
  // The sink refers to this test's local list, so it is removed before that list goes out of
  // scope.
  KWSetLogSink({});
}

TEST(VaultRecords, LocalVaultIdsAndNames) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  SetSpecialFolderOverrideDocuments("/h/Docs/");
  // Pictures lies inside documents, so a picture's path matches both folders and the deeper one
  // has to win.
  SetSpecialFolderOverridePictures("/h/Docs/Pics/");
  QString path = "/h/docs/PICS/a.jpg";
  // The path is also an output: "/h/docs/PICS/a.jpg" matches despite its case and is cut to
  // "/a.jpg", relative to the vault.
  EXPECT_EQ(C_KWDataUtils::GetLocalVaultID(path), 100002);
  EXPECT_EQ(path, "/a.jpg");
  path = "/h/Docs/b.txt";
  EXPECT_EQ(C_KWDataUtils::GetLocalVaultID(path), 100001);
  EXPECT_EQ(path, "/b.txt");
  path = "c/x";
  // A path under neither folder falls to vault 100000 and only gains a leading "/".
  EXPECT_EQ(C_KWDataUtils::GetLocalVaultID(path), 100000);
  EXPECT_EQ(path, "/c/x");

  EXPECT_EQ(C_KWDataUtils::GetVaultDisplayName(101300), "Outlook");
  // A setting named after the vault replaces its built-in display name.
  c->SetSetting("IDTS_Outlook", "Messagerie", 3);
  EXPECT_EQ(C_KWDataUtils::GetVaultDisplayName(101300), "Messagerie");
  EXPECT_EQ(C_KWDataUtils::GetVaultDisplayName(101301), "Unknown Vault");
  EXPECT_EQ(C_KWDataUtils::GetVaultLogName(101300), "Vault: ROOT_MAILER_OUTLOOK");
  EXPECT_EQ(C_KWDataUtils::GetVaultLogName(100011), "Vault: 100011");
  // Ids print as unsigned: -1 becomes 2^32 - 1 here, but 2^64 - 1 in IntToText, which widens to 64
  // bits first.
  EXPECT_EQ(C_KWDataUtils::GetVaultLogName(-1), "Vault: 4294967295");
  EXPECT_EQ(IntToText(-1), "18446744073709551615");
  EXPECT_EQ(IntToText(12), "12");
}

TEST(VaultRecords, RecordFilesInTheCentresMemoryMode) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  c->SetMemoryMode();
  const QString path = c->GetTempDir() + "memory";
  C_KWDataInfoFile f(path);
  // The temporary record is destroyed at the end of this statement, so the store cannot rely on
  // the pointer it was given.
  f.Add(LocalFile("/d/b", 0).get());
  f.Add(LocalFile("/d/a", 0).get());
  EXPECT_EQ(f.GetCount(), 2u);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QFile::exists(path + ".count"));
  std::unique_ptr<I_KWDataInfo> first(f.TakeFirst());
  ASSERT_TRUE(first);
  // "/d/b" was added first but "/d/a" comes out first: records are taken in ID order, not in the
  // order of adding.
  EXPECT_EQ(first->GetID(), "/d/a");
}
