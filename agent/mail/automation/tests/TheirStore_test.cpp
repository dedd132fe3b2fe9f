// The stand-in as root over the store of another user ("nobody"), who owns
// every file of it and may put under its names whatever it likes while
// root's agent works: links, FIFOs, a folder swapped for a link.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FaultyFileSystem.h"
#include "FifoWatch.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/MailStoreClasses.h"
#include "agent/mail/automation/OEStore.h"
#include "agent/mail/automation/StoreFiles.h"

namespace {

// Runs a shell command as nobody; its exit code.
int AsNobody(const std::string& command) {
  return nvtest::RunProgram("/usr/bin/setpriv",
                            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c", command});
}

// The Outlook Express store, initialised; null where it would not open.
ax::oe::IStoreNamespace* OpenedStore() {
  void* object = nullptr;
  if (ax::oe::CoCreateInstance(ax::oe::kStoreNamespaceClass, nullptr, ax::oe::kServerContexts,
                               ax::oe::kStoreNamespaceInterface, &object) != ax::oe::kOk)
    return nullptr;
  auto* store = static_cast<ax::oe::IStoreNamespace*>(object);
  if (store->Initialize(nullptr, 0) == ax::oe::kOk) return store;
  store->Release();
  return nullptr;
}

// A message written into a new stream of the Outlook Express store's folder
// 1, not yet committed: a restore stopped before its commit.
struct PendingMessage {
  ax::oe::IStoreNamespace* store = nullptr;
  ax::oe::IStoreFolder* folder = nullptr;
  ax::oe::IStream* stream = nullptr;
  uint32_t id = 0;
  bool Write(const QByteArray& message) {
    store = OpenedStore();
    uint32_t written = 0;
    return store && store->OpenFolder(1, 0, &folder) == ax::oe::kOk &&
           folder->CreateStream(nullptr, 0, &stream, &id) == ax::oe::kOk &&
           stream->Write(message.constData(), static_cast<uint32_t>(message.size()), &written) == ax::oe::kOk;
  }
  ax::oe::HRESULT Commit() { return folder->CommitStream(nullptr, 0, 0, stream, id, nullptr); }
  ~PendingMessage() {
    if (stream) stream->Release();
    if (folder) folder->Release();
    if (store) store->Release();
  }
};

class TheirStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to work as root over another user's store";
    ASSERT_GE(ax::CoInitialize(), 0);
    // nobody reaches its store; root's own folder stays root's alone.
    for (const std::string& dir : {nvtest::PlatRoot(), nvtest::PlatRoot() + "/tmp"}) ::chmod(dir.c_str(), 0711);
    const std::string top = nvtest::MakeTempDir("theirs");
    ::chmod(top.c_str(), 0711);
    oe_ = top + "/oestore";
    outlook_ = top + "/mailstore";
    std::filesystem::copy(std::string(NV_SAMPLES_DIR) + "/oestore", oe_, std::filesystem::copy_options::recursive);
    std::filesystem::copy(std::string(NV_SAMPLES_DIR) + "/mailstore", outlook_,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(nvtest::RunProgram("/bin/chown", {"-R", "nobody:nogroup", oe_, outlook_}), 0);
    mine_ = nvtest::MakeTempDir("roots");
    ::chmod(mine_.c_str(), 0700);
    ASSERT_TRUE(ax::SetOEStoreRoot(QString::fromStdString(oe_)));
    ASSERT_TRUE(ax::InstallOutlook(QString::fromStdString(outlook_)));
    ASSERT_TRUE(ax::RegisterSafeItems());
  }
  void TearDown() override {
    ax::ClearFaults();
    if (::geteuid() == 0) ax::CoUninitialize();
  }
  // Walks the Outlook Express store as its folder tree (LF) and a folder's
  // list (L 2) walk it: every folder, then folder 2 opened.
  static void WalkOE() {
    ax::oe::IStoreNamespace* store = OpenedStore();
    ASSERT_NE(store, nullptr);
    std::function<void(uint32_t)> walk = [&](uint32_t parent) {
      ax::oe::FolderProps props;
      props.cbSize = sizeof props;
      ax::oe::EnumHandle handle = nullptr;
      for (ax::oe::HRESULT r = store->GetFirstSubFolder(parent, &props, &handle); r == ax::oe::kOk;
           r = store->GetNextSubFolder(handle, &props))
        walk(props.dwFolderId);
      if (handle) store->GetSubFolderClose(handle);
    };
    walk(0);
    ax::oe::IStoreFolder* folder = nullptr;
    store->OpenFolder(2, 0, &folder);
    if (folder) folder->Release();
    store->Release();
  }
  std::string oe_, outlook_, mine_;
};

// A link nobody puts at its folder's ".folder", to a file of root's alone:
// the store reads nothing through it and writes nothing over it.
TEST_F(TheirStoreTest, ALinkAtAFolderFileIsNeitherReadNorReplaced) {
  const std::string secret = mine_ + "/secrets";
  const std::string words = "ApiToken=root-secret-4711\nPassword=hunter2\n";
  ASSERT_TRUE(nvtest::WriteFile(secret, words));
  ::chmod(secret.c_str(), 0600);
  const std::string at = oe_ + "/2-sent/.folder";
  ASSERT_EQ(AsNobody("rm '" + at + "' && ln -s '" + secret + "' '" + at + "'"), 0);
  ax::ClearStoreError();
  WalkOE();
  EXPECT_EQ(nvtest::ReadFile(secret), words);
  struct stat st {};
  ASSERT_EQ(::lstat(at.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  for (const auto& e : std::filesystem::recursive_directory_iterator(oe_))
    if (!e.is_symlink() && e.is_regular_file()) {
      EXPECT_EQ(nvtest::ReadFile(e.path().string()).find("hunter2"), std::string::npos) << e.path();
    }
  EXPECT_NE(ax::store::LastStoreRefusal().toStdString().find("2-sent/.folder is a link"), std::string::npos)
      << ax::store::LastStoreRefusal().toStdString();
}

// A FIFO there holds nothing: the walk refuses it at once and says so.
TEST_F(TheirStoreTest, AFifoAtAFolderFileIsNeverWaitedOn) {
  const std::string at = oe_ + "/2-sent/.folder";
  ASSERT_EQ(AsNobody("rm '" + at + "' && mkfifo '" + at + "'"), 0);
  ax::ClearStoreError();
  // The walk runs on a thread of its own, which keeps its own refusal.
  QString refusal;
  EXPECT_FALSE(nvtest::StuckOnAFifo({at}, [&] {
    ax::CoInitialize();
    WalkOE();
    refusal = ax::store::LastStoreRefusal();
    ax::CoUninitialize();
  }));
  EXPECT_NE(refusal.toStdString().find("2-sent/.folder is a FIFO"), std::string::npos) << refusal.toStdString();
}

// Nobody swaps the folder a restore writes into for a link to root's mail
// folder after the store opened it, just before the message is written, and
// the folder's counter then fails: the restore writes and takes back nothing
// of root's, and nobody's folder is as it was.
TEST_F(TheirStoreTest, AFolderSwappedForALinkCarriesNoWriteNorRemovalAway) {
  const QByteArray message = "Subject: restored\r\n\r\nbody\r\n";
  const std::string source = nvtest::MakeTempDir("in") + "/m.eml";
  ASSERT_TRUE(nvtest::WriteFile(source, message.toStdString()));
  const struct {
    const char* verb;
    std::string folder;  // the folder restored into
    std::string file;    // the name the restored message takes there
    std::function<void(const std::function<void()>& arm)> restore;
  } rows[] = {
      {"R", oe_ + "/1-inbox", "2147483650.eml",
       [&](const std::function<void()>& arm) {
         PendingMessage pending;
         ASSERT_TRUE(pending.Write(message));
         arm();
         EXPECT_EQ(pending.Commit(), ax::oe::kFail);
       }},
      {"ORM", outlook_ + "/1-personal/Inbox", "0005.eml",
       [&](const std::function<void()>& arm) {
         AxObject app("Outlook.Application");
         AxObject* folder = app.querySubObject("GetNamespace(char*)", "MAPI")->querySubObject("GetDefaultFolder(int)", 6);
         AxObject* fresh = folder->querySubObject("Items")->querySubObject("Add(int)", 0);
         AxObject safe("Redemption.SafeMailItem");
         safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
         safe.dynamicCall("import(char*,dword)", QString::fromStdString(source), 1024);
         arm();
         safe.dynamicCall("Move(IDispatch*)", folder->asVariant());
         EXPECT_FALSE(fresh->property("Saved").toBool());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.verb);
    // Root's own mail, with a message under the name the restore takes.
    const std::string roots = nvtest::MakeTempDir("root-mail");
    ::chmod(roots.c_str(), 0700);
    ASSERT_TRUE(nvtest::WriteFile(roots + "/" + row.file, "root's own message\n"));
    ASSERT_TRUE(nvtest::WriteFile(roots + "/.folder", "NextItem=1\n"));
    const auto rootsBefore = nvtest::FolderBytes(roots);
    const auto theirsBefore = nvtest::FolderBytes(row.folder);
    const std::string swap = "mv '" + row.folder + "' '" + row.folder + ".moved' && ln -s '" + roots + "' '" +
                             row.folder + "'";
    {
      nvtest::FaultyFileSystem files;
      row.restore([&] {
        files.BeforeLookOf("/" + row.file, [&] { EXPECT_EQ(AsNobody(swap), 0); });
        files.DiskFullAt(2);  // the message goes in, the folder's counter does not
      });
    }
    EXPECT_EQ(nvtest::FolderBytes(roots), rootsBefore);
    EXPECT_EQ(nvtest::FolderBytes(row.folder + ".moved"), theirsBefore);
  }
}

// Nobody swaps the Inbox for its link to root's own mail folder after root's
// restore looked the Inbox up and before it moves the message there: the
// message is written through the folder looked up, or not at all, and
// nothing of root's folder changes.
TEST_F(TheirStoreTest, AFolderSwappedBeforeTheMoveTakesTheMessageWhereItWasLookedUp) {
  const std::string source = nvtest::MakeTempDir("in") + "/m.eml";
  ASSERT_TRUE(nvtest::WriteFile(source, "Subject: restored\r\n\r\nbody\r\n"));
  const std::string roots = nvtest::MakeTempDir("root-mail");
  ::chmod(roots.c_str(), 0700);
  ASSERT_TRUE(nvtest::WriteFile(roots + "/.folder", "NextItem=1\n"));
  const auto rootsBefore = nvtest::FolderBytes(roots);
  const std::string inbox = outlook_ + "/1-personal/Inbox";
  const auto inboxBefore = nvtest::FolderBytes(inbox);

  AxObject app("Outlook.Application");
  AxObject* folder =
      app.querySubObject("GetNamespace(char*)", "MAPI")->querySubObject("GetDefaultFolder(int)", 6);
  ASSERT_TRUE(folder && !folder->isNull());
  AxObject* fresh = folder->querySubObject("Items")->querySubObject("Add(int)", 0);
  AxObject safe("Redemption.SafeMailItem");
  safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
  safe.dynamicCall("import(char*,dword)", QString::fromStdString(source), 1024);
  ASSERT_EQ(
      AsNobody("mv '" + inbox + "' '" + inbox + ".moved' && ln -s '" + roots + "' '" + inbox + "'"),
      0);
  ax::ClearStoreError();
  safe.dynamicCall("Move(IDispatch*)", folder->asVariant());

  EXPECT_EQ(nvtest::FolderBytes(roots), rootsBefore);
  const auto inboxAfter = nvtest::FolderBytes(inbox + ".moved");
  if (fresh->property("Saved").toBool()) {
    int restored = 0;
    for (const auto& [name, bytes] : inboxAfter)
      if (!inboxBefore.count(name) && bytes.find("Subject: restored") != std::string::npos)
        ++restored;
    EXPECT_EQ(restored, 1);
  } else {
    EXPECT_TRUE(ax::LastStoreError() != 0 || !ax::store::LastStoreRefusal().isEmpty());
    EXPECT_EQ(inboxAfter, inboxBefore);
  }
}

// A folder of their store that is a link to a folder of root's alone is
// not followed (its owner could not reach it): no restore lands there.
TEST_F(TheirStoreTest, TheirLinkToARootOnlyFolderTakesNoRestore) {
  const std::string roots = nvtest::MakeTempDir("root-mail");
  ::chmod(roots.c_str(), 0700);
  ASSERT_TRUE(nvtest::WriteFile(roots + "/.folder", "Name=Inbox\nId=1\n"));
  const auto rootsBefore = nvtest::FolderBytes(roots);
  ASSERT_EQ(AsNobody("mv '" + oe_ + "/1-inbox' '" + oe_ + "/old-inbox' && ln -s '" + roots + "' '" + oe_ +
                     "/1-inbox'"),
            0);
  ax::oe::IStoreNamespace* store = OpenedStore();
  ASSERT_NE(store, nullptr);
  ax::ClearStoreError();
  ax::oe::IStoreFolder* folder = nullptr;
  if (store->OpenFolder(1, 0, &folder) == ax::oe::kOk && folder) {
    // Whatever folder answers to id 1 now, the message goes nowhere of root's.
    ax::oe::IStream* stream = nullptr;
    uint32_t id = 0, written = 0;
    if (folder->CreateStream(nullptr, 0, &stream, &id) == ax::oe::kOk) {
      stream->Write("Subject: x\r\n\r\n", 15, &written);
      folder->CommitStream(nullptr, 0, 0, stream, id, nullptr);
      stream->Release();
    }
    folder->Release();
  }
  store->Release();
  EXPECT_EQ(nvtest::FolderBytes(roots), rootsBefore);
  EXPECT_NE(ax::store::LastStoreRefusal().toStdString().find("1-inbox is reached through a link"), std::string::npos)
      << ax::store::LastStoreRefusal().toStdString();
}

// Nobody puts a file of its own under the name of the message the restore
// just wrote, before the folder's counter fails: the take-back removes only
// the file it wrote, never what stands under the name by then.
TEST_F(TheirStoreTest, ATakeBackRemovesOnlyTheFileItWrote) {
  const QByteArray message = "Subject: restored\r\n\r\nbody\r\n";
  PendingMessage pending;
  ASSERT_TRUE(pending.Write(message));
  const std::string name = oe_ + "/1-inbox/2147483650.eml";
  ASSERT_EQ(AsNobody("echo theirs >'" + oe_ + "/1-inbox/theirs'"), 0);
  {
    nvtest::FaultyFileSystem files;
    // Between the message and the counter, as the counter is read.
    files.BeforeOpenOf("/1-inbox/.folder",
                       [&] { EXPECT_EQ(AsNobody("mv '" + oe_ + "/1-inbox/theirs' '" + name + "'"), 0); });
    files.DiskFullAt(2);
    EXPECT_EQ(pending.Commit(), ax::oe::kFail);
  }
  EXPECT_EQ(nvtest::ReadFile(name), "theirs\n");
}

}  // namespace
