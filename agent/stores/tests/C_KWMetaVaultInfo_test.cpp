// The vault-id registry on its real file under the common data folder: first
// use, registrations, fixed ids, an unreadable file, and two processes
// registering at once.
#include "agent/stores/C_KWMetaVaultInfo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <atomic>
#include <memory>
#include <thread>
#include <sys/stat.h>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/protocol/ValueList.h"
#include "agent/records/C_KWVaultConfig.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList Entries(const QString& path) {
  ValueList list(path);
  if (!list.Load(true, false)) return {"<unreadable>"};
  QStringList out;
  for (const QString& key : list.Keys()) out << key + "=" + list.Get(key);
  return out;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& t) { log << t; });
  }
  void TearDown() override { KWSetLogSink({}); }
  QStringList log;
};

}  // namespace

TEST_F(Registry, FirstUseAndRegistrations) {
  C_KWMetaVaultInfo registry;
  const QString file = registry.GetFileName();
  EXPECT_TRUE(file.startsWith(CommonAppDataFolder()));
  EXPECT_TRUE(file.endsWith("/DataCfg/VaultsInfos.cfg"));
  EXPECT_EQ(Entries(file), QStringList{"LastID=200000"});
  struct stat st {};
  ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Bytes(file).contains("LastID"));  // encrypted

  C_KWVaultLocalConfig local("/data/");
  EXPECT_EQ(registry.GetVaultID(&local), 200000);
  EXPECT_EQ(Entries(file), (QStringList{"LastID=200001", "type=100|/data/=200000"}));
  const QByteArray saved = Bytes(file);
  EXPECT_EQ(registry.GetVaultID(&local), 200000);
  EXPECT_EQ(Bytes(file), saved);  // a known key writes nothing
  EXPECT_EQ(registry.GetVaultID(nullptr), -1);

  // A remote configuration comes back whole but for its first flag.
  C_KWVaultRemoteConfig remote("/r/");
  remote.SetSecondText("a");
  remote.SetThirdText("b");
  remote.SetVaultID(13000);
  const int32_t id = registry.GetVaultID(&remote);
  EXPECT_EQ(id, 200001);
  std::unique_ptr<I_KWVaultInfo> back(registry.GetVautInfo(id));
  auto* r = dynamic_cast<C_KWVaultRemoteConfig*>(back.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetText(), "/r/");
  EXPECT_EQ(r->GetSecondText(), "a");
  EXPECT_EQ(r->GetThirdText(), "b");
  EXPECT_EQ(r->GetVaultID(), 13000);
  EXPECT_TRUE(r->GetSecondFlag());
  EXPECT_FALSE(r->GetFirstFlag());
  EXPECT_EQ(registry.GetVaultDataType(id), 12);

  // Bookmark configurations have no disk form: they share one id.
  C_KWVaultBookmarkSafariConfig safari;
  C_KWVaultBookmarkChromeConfig chrome;
  EXPECT_EQ(registry.GetVaultID(&safari), registry.GetVaultID(&chrome));

  // A second registry of the process reads the ids the first handed out.
  C_KWMetaVaultInfo other;
  EXPECT_EQ(other.GetVaultID(&local), 200000);
  C_KWMailConfigOE oe("store");
  EXPECT_EQ(other.GetVaultID(&oe), 200003);
  EXPECT_EQ(registry.GetVaultID(&oe), 200003);
}

TEST_F(Registry, FixedIdsAndLookups) {
  C_KWMetaVaultInfo registry;
  std::unique_ptr<I_KWVaultInfo> docs(registry.GetVautInfo(100001));
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->GetType(), 100);
  EXPECT_FALSE(DocumentsFolder().isEmpty());
  EXPECT_EQ(docs->GetText(), DocumentsFolder());
  std::unique_ptr<I_KWVaultInfo> online(registry.GetVautInfo(5));
  auto* r = dynamic_cast<C_KWVaultRemoteConfig*>(online.get());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->GetSecondFlag());
  EXPECT_EQ(r->GetText(), "/Mon PC en ligne/");  // a service without API version for "init"
  C_KWMetaVaultInfo::SetCommandVersionSource([](const QString& c) { return c == "init" ? 2 : 0; });
  online.reset(registry.GetVautInfo(5));
  EXPECT_EQ(online->GetText(), QString());
  C_KWMetaVaultInfo::SetCommandVersionSource(nullptr);

  log.clear();
  EXPECT_EQ(registry.GetVautInfo(-1), nullptr);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(registry.GetVautInfo(101000), nullptr);
  EXPECT_EQ(log, QStringList{"   -Error-C_KWMetaVaultInfo::GetVautInfo() 101000 not found"});

  struct {
    int32_t id;
    int32_t type;
  } const kinds[] = {{123456, -2}, {101300, 1}, {100013, 3}, {100007, 0},
                     {110300, 10}, {0, 12},     {100000, 0}};
  for (const auto& k : kinds) EXPECT_EQ(registry.GetVaultDataType(k.id), k.type) << k.id;
}

TEST_F(Registry, AnUnreadableFileIsNeverReplaced) {
  QString file;
  { file = C_KWMetaVaultInfo().GetFileName(); }
  ASSERT_TRUE(nvtest::WriteFile(file.toStdString(), "garbage that does not decrypt"));
  log.clear();
  C_KWMetaVaultInfo registry;
  std::unique_ptr<I_KWVaultInfo> fixed(registry.GetVautInfo(101300));
  EXPECT_TRUE(fixed);
  C_KWVaultLocalConfig local("/x/");
  EXPECT_EQ(registry.GetVaultID(&local), -1);
  EXPECT_EQ(Bytes(file), "garbage that does not decrypt");
  EXPECT_FALSE(log.filter("no new vault id").isEmpty());
}

// On a full disk no id is handed out: an id that never reached the file could
// be given to another vault by the next process, and the ids handed out would
// all change once the disk had room again.
TEST_F(Registry, AFullDiskHandsOutNoIdThatTheFileDoesNotKeep) {
  QString file;
  { file = C_KWMetaVaultInfo().GetFileName(); }
  QFile::remove(file);
  std::unique_ptr<C_KWMetaVaultInfo> first;
  {
    nvtest::FaultyFileSystem disk;
    disk.DiskFullAt(1);
    first = std::make_unique<C_KWMetaVaultInfo>();
  }
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_FALSE(log.filter(file + " cannot be saved").isEmpty());
  C_KWVaultLocalConfig a("/a/"), b("/b/"), c("/c/");
  for (C_KWVaultLocalConfig* config : {&a, &b}) {
    nvtest::FaultyFileSystem disk;
    disk.DiskFullAt(1);
    EXPECT_EQ(first->GetVaultID(config), -1);
  }
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_EQ(log.filter("C_KWMetaVaultInfo::GetVaultID() cannot save").size(), 2);
  // Room again: another registry (another process) registers first; each
  // vault keeps the id the file gives it.
  C_KWMetaVaultInfo second;
  EXPECT_EQ(second.GetVaultID(&c), 200000);
  EXPECT_EQ(first->GetVaultID(&a), 200001);
  EXPECT_EQ(second.GetVaultID(&a), 200001);
  {
    nvtest::FaultyFileSystem disk;
    disk.FailFsync();
    EXPECT_EQ(first->GetVaultID(&b), -1);
  }
  EXPECT_EQ(Entries(file), (QStringList{"LastID=200002", "type=100|/c/=200000", "type=100|/a/=200001"}));
  EXPECT_EQ(first->GetVaultID(&b), 200002);
}

// An id is shown only once the file keeps it: while its save fails, another
// thread reading the registry (the unlocked way a known key is read) never
// meets it; once the save succeeds, every reader does.
TEST_F(Registry, AnIdIsVisibleOnlyOnceItsSaveSucceeded) {
  QString file;
  { file = C_KWMetaVaultInfo().GetFileName(); }
  QFile::remove(file);
  C_KWMetaVaultInfo registry;
  ASSERT_EQ(Entries(file), QStringList{"LastID=200000"});
  C_KWVaultLocalConfig pending("/pending/");
  const QString key = pending.ToDisk();
  std::atomic<int> windows{0}, seen{0};
  // A failed open of the file is logged after the save let go of the list
  // and before the registration ends: there another thread reads.
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& t) {
    if (!t.contains("cannot open for writing")) return;
    ++windows;
    std::thread reader([&] {
      std::unique_ptr<I_KWVaultInfo> found(registry.GetVautInfo(200000));
      if (found) ++seen;
    });
    reader.join();
  });
  {
    nvtest::FaultyFileSystem disk;
    disk.FailOpen("/VaultsInfos.cfg.new");
    EXPECT_EQ(registry.GetVaultID(&pending), -1);
  }
  KWSetLogSink({});
  EXPECT_EQ(windows.load(), 1);
  EXPECT_EQ(seen.load(), 0);
  EXPECT_EQ(Entries(file), QStringList{"LastID=200000"});

  // Saved: the same id, in the file and for every reader.
  EXPECT_EQ(registry.GetVaultID(&pending), 200000);
  EXPECT_EQ(Entries(file), (QStringList{"LastID=200001", key + "=200000"}));
  std::unique_ptr<I_KWVaultInfo> back;
  std::thread reader([&] { back.reset(registry.GetVautInfo(200000)); });
  reader.join();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetText(), "/pending/");
  EXPECT_EQ(C_KWMetaVaultInfo().GetVaultID(&pending), 200000);
}

TEST_F(Registry, TwoProcessesRegisteringAtOnceGetDistinctIds) {
  const std::string dir = nvtest::MakeTempDir("reg");
  const std::string peer = std::string(NV_BIN_DIR) + "/kw_record_peer";
  plat::Process a = nvtest::StartProgram(peer, {"registry", "25", dir + "/a"});
  plat::Process b = nvtest::StartProgram(peer, {"registry", "25", dir + "/b"});
  int ca = -1, cb = -1;
  ASSERT_EQ(a.Wait(-1, &ca), plat::kSuccess);
  ASSERT_EQ(b.Wait(-1, &cb), plat::kSuccess);
  ASSERT_EQ(ca, 0);
  ASSERT_EQ(cb, 0);
  const QStringList ids = QString::fromStdString(nvtest::ReadFile(dir + "/a") + nvtest::ReadFile(dir + "/b"))
                              .split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(ids.size(), 50);
  EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 50);
  C_KWMetaVaultInfo registry;
  EXPECT_EQ(Entries(registry.GetFileName()).size(), 51);
  EXPECT_TRUE(Entries(registry.GetFileName()).contains("LastID=200050"));
}
