// The remote vault of a booted agent against the gateway double's file store
// over loopback HTTPS: the fields each request posts, the listings it reads,
// uploads and downloads (by version, and in blocks that resume), and the
// command documents with their per-item results.
#include "agent/vaults/C_KWVault.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "GatewayDouble.h"
#include "PlainUser.h"
#include "ProcessSupport.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/centre/tests/GatewayAgentTest.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWNet.h"
#include "agent/commands/C_KWVaultResult.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/GateUrlTable.h"
#include "agent/protocol/ValueList.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/records/C_KWVersionInfo.h"
#include "agent/records/I_KWDataContainer.h"
#include "agent/vaults/C_KWVaultFile.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "test/support/FullDisk.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

namespace {

using nvtest::GatewayAnswer;

using nvtest::AgentInstallDir;
using nvtest::LogCapture;
QString Work() { return QString::fromStdString(nvtest::PlatRoot()) + "/work/"; }

std::string Bytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// Commands that pass the switch: id, request id and the numeric fields.
struct Seen {
  uint32_t id;
  QString text;
  std::vector<uint64_t> values;
};
struct Notices : I_KWCommandReceive {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  C_KWCommandSwitch* commandSwitch;
  explicit Notices(C_KWCommandSwitch* s) : commandSwitch(s) {
    commandSwitch->AddReceiver(this, 5);
    for (uint32_t id : {CMD_LOGIN_LOST, CMD_VAULT_LIST_RETRY, CMD_VAULT_DOWNLOAD_PROGRESS,
                        CMD_VAULT_UPLOAD_PROGRESS, CMD_NET_DOWNLOAD_PROGRESS, CMD_NET_UPLOAD_PROGRESS})
      commandSwitch->RegisterCommandID(id, static_cast<I_KWCommandReceive*>(this));
  }
  ~Notices() override { commandSwitch->RemoveReceiver(this); }
  bool Receive(const I_KWCommand* message) override {
    Seen s{message->GetCommandID(), {}, {}};
    message->GetString(0, s.text);
    for (uint32_t i = 0; i < message->GetFieldCount(); ++i) {
      uint64_t v = 0;
      uint16_t u = 0;
      if (message->GetULong64(i, v)) s.values.push_back(v);
      else if (message->GetUShort(i, u)) s.values.push_back(u);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(s);
    }
    changed.notify_all();
    return true;
  }
  std::vector<Seen> Of(uint32_t id, size_t n = 0) {
    std::unique_lock<std::mutex> lock(mutex);
    auto of = [&] {
      std::vector<Seen> out;
      for (const Seen& s : seen)
        if (s.id == id) out.push_back(s);
      return out;
    };
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return of().size() >= n; });
    return of();
  }
};

// The vault, counting the times a request it asked about was found paused:
// the mark that a transfer has come round to its pause and holds there. It
// may pause the request itself the first time it is asked, so that a test
// pauses a transfer at exactly that point.
class ProbedVault : public C_KWVault {
 public:
  bool IsPaused(uint64_t requestId) override {
    if (pauseOnFirstAsk.exchange(false)) Pause(requestId);
    const bool paused = C_KWVault::IsPaused(requestId);
    if (paused) ++pausedAnswers;
    return paused;
  }
  std::atomic<bool> pauseOnFirstAsk{false};
  std::atomic<int> pausedAnswers{0};
};

class VaultTest : public nvtest::GatewayAgentTest {
 protected:
  void SetUp() override {
    QDir().mkpath(Work());
    ASSERT_NO_FATAL_FAILURE(BootAgainstGateway("LogLevel=5\n", "TICKET-A1"));
    for (const char* name : {"default", "LIST", "PUT", "PUT_BY_ID", "CREATE", "DELETE", "TRASH", "init"})
      C_KWServer::SetCommandVersion(0, name);
    store = &gateway->Store();
    C_KWVaultRemoteConfig config("/Vault/");
    vault = std::make_unique<ProbedVault>();
    ASSERT_TRUE(vault->Init(&config));
    vault->SetVaultID(7);
  }
  void TearDown() override {
    vault.reset();
    GatewayAgentTest::TearDown();
  }

  void SetOptions(const std::string& lines) {
    nvtest::WriteFile((AgentInstallDir() + "options.txt").toStdString(), "LogLevel=5\n" + lines);
  }
  QString LocalFile(const QString& name, const std::string& bytes) {
    const QString path = Work() + name;
    nvtest::WriteFile(path.toStdString(), bytes);
    return path;
  }
  static std::string Read(const QString& path) { return nvtest::ReadFile(path.toStdString()); }
  // A remote-file record of a stored file, as a listing gives it.
  std::unique_ptr<C_KWDataRemoteFileInfo> Listed(const std::string& storePath, const QString& folder) {
    auto record = std::make_unique<C_KWDataRemoteFileInfo>();
    const auto node = store->Get(store->IdOf(storePath));
    QString line = QString::fromStdString("F|" + node.name + "|" + std::to_string(node.versions.back().bytes.size()) +
                                          "|RW|d|2026-12-14 10:00:00|" + std::to_string(node.id) + "|0|0| |x|" +
                                          node.crypt + "|" + std::to_string(node.versions.size()) + "|1");
    EXPECT_TRUE(record->Import(line, folder, 7, "app"));
    return record;
  }
  QStringList TempCopies() { return QDir(centre->GetTempDir()).entryList({"vaulttmpfile*"}, QDir::Files); }

  nvtest::GatewayFileStore* store = nullptr;
  std::unique_ptr<ProbedVault> vault;
};

std::vector<std::string> Options(const nvtest::GatewayRequest& request) {
  std::vector<std::string> out;
  for (int i = 1; request.HasField("option" + std::to_string(i)); ++i)
    out.push_back(request.Field("option" + std::to_string(i)));
  return out;
}

QStringList Names(I_KWDataContainer* container) {
  QStringList names;
  for (int32_t i = 0; i < container->GetCount(); ++i) {
    std::unique_ptr<I_KWDataInfo> item(container->GetAt(i));
    auto* named = dynamic_cast<C_KWDataWithName*>(item.get());
    names << (named ? named->GetName() : QString("<null>"));
  }
  return names;
}

// ---------------------------------------------------------------- client basics

TEST(VaultBasics, OperationsAndRootPaths) {
  C_KWVault vault;
  for (int code : {0, 1, 3, 4, 5, 7, 10, 14}) EXPECT_TRUE(vault.SupportsOperation(code)) << code;
  for (int code : {-1, 2, 6, 15, 99}) EXPECT_FALSE(vault.SupportsOperation(code)) << code;
  EXPECT_EQ(vault.Req_Unsupported(0, {}), 13);
  EXPECT_EQ(vault.Req_GETCHILDINFO(0, nullptr, nullptr, false, false), 13);
  const struct {
    const char* root;
    const char* path;
    const char* sent;
  } rows[] = {{"/Vault/", "/", "/Vault/"}, {"/Vault/", "/a/b", "/Vault/a/b"}, {"/Vault/", "docs/a", "docs/a"},
              {"", "/a", "/a"}};
  for (const auto& row : rows) {
    vault.SetRoot(row.root);
    QString path = row.path;
    vault.AddRootToPath(path);
    EXPECT_EQ(path, row.sent) << row.root << " " << row.path;
  }
  C_KWVaultLocalConfig local;
  EXPECT_FALSE(vault.Init(&local));
  EXPECT_FALSE(vault.Init(nullptr));
}

TEST_F(VaultTest, ProgressIsRelayedAndForeignDownloadsPassOn) {
  Notices notices(centre->GetCommandSwitch());
  C_KWCommand upload(CMD_NET_UPLOAD_PROGRESS);
  upload.SetRequestID(99);
  upload.AddULong64(10);
  upload.AddULong64(20);
  EXPECT_FALSE(vault->Receive(&upload));
  const auto relayed = notices.Of(CMD_VAULT_UPLOAD_PROGRESS, 1);
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].values, (std::vector<uint64_t>{10, 20, 0}));

  C_KWCommand own(CMD_NET_DOWNLOAD_PROGRESS);
  own.SetRequestID(vault->Identity());
  own.AddULong64(5);
  own.AddULong64(9);
  EXPECT_FALSE(vault->Receive(&own));
  C_KWCommand foreign(CMD_NET_DOWNLOAD_PROGRESS);
  foreign.SetRequestID(vault->Identity() + 1);
  foreign.AddULong64(5);
  foreign.AddULong64(9);
  EXPECT_TRUE(vault->Receive(&foreign));
  EXPECT_EQ(notices.Of(CMD_VAULT_DOWNLOAD_PROGRESS, 1).size(), 1u);
}

// ---------------------------------------------------------------- listing

TEST_F(VaultTest, ListsFoldersSortedWithTheOptionsOfTheServiceVersion) {
  store->AddFile("/Vault/docs/Banana", "bb");
  store->AddFile("/Vault/docs/apple", "a");
  store->AddFile("/Vault/docs/sub/deep.txt", "deep");
  store->AddFile("/Vault/docs/Apple", "A2");
  C_KWDataFolderInfo docs("/docs/", 7, "app");

  struct Row {
    int version;
    ListOptions options;
    std::vector<std::string> sent;
    QStringList names;
  };
  ListOptions plain;
  ListOptions recursive;
  recursive.depth = 3;
  recursive.files = true;
  ListOptions unsorted;
  unsorted.sorted = false;
  const Row rows[] = {
      {2, plain, {}, {"apple", "Apple", "Banana", "sub"}},
      {3, plain, {"", ""}, {"apple", "Apple", "Banana", "sub"}},
      {2, recursive, {"RF", "3"}, {"apple", "Apple", "Banana", "deep.txt"}},
      {3, recursive, {"RF", "", "", "3"}, {"apple", "Apple", "Banana", "deep.txt"}},
      {3, unsorted, {"", ""}, {"Banana", "apple", "sub", "Apple"}},
  };
  for (const Row& row : rows) {
    C_KWServer::SetCommandVersion(row.version, "LIST");
    gateway->ClearRequests();
    I_KWDataContainer* out = nullptr;
    ListOptions options = row.options;
    ASSERT_EQ(vault->Req_LIST(3, &docs, &out, &options), 0);
    std::unique_ptr<I_KWDataContainer> container(out);
    EXPECT_EQ(Names(container.get()), row.names) << row.version;
    const auto requests = gateway->Requests("LIST");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Field("param1"), "/Vault/docs/");
    EXPECT_EQ(Options(requests[0]), row.sent) << row.version;
  }
  // The listing files go with the container.
  EXPECT_TRUE(QDir(centre->GetTempDir()).entryList({"ListVault*"}, QDir::Files).isEmpty());

  // "init" travels when the service asks for it: the listing's own, else the vault's.
  C_KWServer::SetCommandVersion(1, "init");
  vault->SetInit(42);
  for (int32_t init : {-1, 5}) {
    gateway->ClearRequests();
    ListOptions options;
    options.init = init;
    I_KWDataContainer* out = nullptr;
    ASSERT_EQ(vault->Req_LIST(0, &docs, &out, &options), 0);
    delete out;
    EXPECT_EQ(gateway->Requests("LIST").at(0).Field("init"), init == -1 ? "42" : "5");
  }
  C_KWServer::SetCommandVersion(0, "init");

  // Versions of a file, read into records of their own.
  store->AddFile("/Vault/docs/apple", "second");
  auto apple = Listed("/Vault/docs/apple", "/docs/");
  I_KWDataContainer* out = nullptr;
  ASSERT_EQ(vault->Req_LIST(0, apple.get(), &out, nullptr), 0);
  std::unique_ptr<I_KWDataContainer> versions(out);
  ASSERT_EQ(versions->GetCount(), 2);
  std::unique_ptr<I_KWDataInfo> second(versions->GetAt(1));
  EXPECT_EQ(second->GetSize(), 6u);
  EXPECT_EQ(second->GetVersionInfo()->GetVersionID(), int64_t(store->Get(store->IdOf("/Vault/docs/apple")).versions[1].id));
  EXPECT_EQ(gateway->Requests("LSVFILE")[0].Field("param1"), std::to_string(store->IdOf("/Vault/docs/apple")));

  C_KWDataRemoteFileInfo noVersions;
  EXPECT_EQ(vault->Req_LIST(0, &noVersions, &out, nullptr), 21);
  EXPECT_EQ(vault->Req_LIST(0, nullptr, &out, nullptr), 21);
}

TEST_F(VaultTest, ListingLinesLongerThanTheLineBufferStayWhole) {
  const std::string meta20k(20000, 'm');
  const std::string meta70k(70000, 'n');
  auto line = [](const std::string& name, const std::string& meta) {
    return "F|" + name + "|1|RW|d|2026-12-14 10:00:00|5|0|0|" + meta + "|x|NOT_CRYPTED|1|1\n";
  };
  gateway->Answer("LIST", GatewayAnswer::Body(std::string("KW\x05\x03") + line("b", meta20k) + line("c", meta70k) +
                                              "F|a|1|RW|d|t|6\n"));
  LogCapture log;
  C_KWDataFolderInfo root("/", 7, "app");
  I_KWDataContainer* out = nullptr;
  ASSERT_EQ(vault->Req_LIST(0, &root, &out, nullptr), 0);
  std::unique_ptr<I_KWDataContainer> container(out);
  EXPECT_EQ(Names(container.get()), (QStringList{"a", "b"}));
  std::unique_ptr<I_KWDataInfo> b(container->GetAt(1));
  EXPECT_EQ(b->GetMeta().size(), 20000);
  EXPECT_TRUE(log.All().contains("Erreur durant l'indexation du ListVault (line of 70"));
}

// A line's place in the index is a signed 32-bit number: a listing with a line
// that starts past 2 GiB is refused whole rather than served with that line
// placed where its offset wraps (sorted as a line without a name, and past
// 4 GiB read from other bytes). The listing is sparse: the gap reads as one
// long line of zeros, left out as too long.
TEST_F(VaultTest, AListingWithLinesPastTheIndexReachIsRefused) {
  QDir().mkpath(Work());
  const QString path = Work() + "ListVaultFar";
  const std::string head = std::string("KW\x05\x03") + "F|a|1|RW|d|t|6\n";
  const std::string far = "\nF|b|1|RW|d|t|7\n";
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  // The line "F|b..." starts 100 bytes past the largest offset.
  ASSERT_EQ(::pwrite(fd, far.data(), far.size(), off_t(C_KWVaultFile::kMaxLineOffset) + 100), ssize_t(far.size()));
  ::close(fd);
  LogCapture log;
  {
    C_KWVaultFile listing(path, false);
    listing.SetTemporary(true);
    EXPECT_FALSE(listing.Whole());
    EXPECT_EQ(listing.Count(), 0u);
  }
  EXPECT_TRUE(log.All().contains("Erreur durant l'indexation du ListVault (")) << log.All().toStdString();
  EXPECT_FALSE(QFileInfo::exists(path));

  // Up to the limit the listing is served whole.
  const std::string near = std::string("KW\x05\x03") + "F|a|1|RW|d|t|6\n";
  const std::string last = "\nF|b|1|RW|d|t|7\n";
  const int again = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(again, 0);
  ASSERT_EQ(::pwrite(again, near.data(), near.size(), 0), ssize_t(near.size()));
  ASSERT_EQ(::pwrite(again, last.data(), last.size(), off_t(C_KWVaultFile::kMaxLineOffset) - 1), ssize_t(last.size()));
  ::close(again);
  C_KWVaultFile listing(path, false);
  listing.SetTemporary(true);
  EXPECT_TRUE(listing.Whole());
  ASSERT_EQ(listing.Count(), 2u);
  EXPECT_EQ(listing.Get(0), "F|a|1|RW|d|t|6\n");
  EXPECT_EQ(listing.Get(1), "F|b|1|RW|d|t|7\n");
}

// The listing is ordered by each line's name as the line's fields read it:
// doubled separators, the empty-item marker, line ends, letters beyond ASCII
// (some fold onto ASCII ones) and names that agree past their first 8 bytes,
// equal names keeping the listing's order.
TEST_F(VaultTest, ListingSortsByTheNameFieldAsItReads) {
  const std::string marker = "\xC2\xB5?\xC2\xA3\xC3\x9E\xC2\xA4$";
  const std::vector<std::string> written = {
      "b||c", "b", marker + "||x", marker, "\xC3\x89" "clair", "eclair", "z\xC3\xA8" "bre", "Zebra",
      "\xC3\xA4rger", "Apfel", "apfel", "APFEL", "prefix12345a", "PREFIX12345B", "prefix12345",
      "\xE2\x84\xAA" "elvin", "kelvin", "KELVIN", "a b", "a_b", "aB",
  };
  std::string body = "KW\x05\x03";
  QStringList lines;
  for (size_t i = 0; i < written.size(); ++i) {
    const std::string line = "F|" + written[i] + "|1|RW|d|t|" + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    body += line;
    lines << QString::fromStdString(line).trimmed();
  }
  QStringList expected;
  for (const QString& line : lines) expected << SplitList(line, '|').at(1);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  ASSERT_TRUE(expected.contains("b|c") && expected.contains("|x") && expected.contains(""));
  gateway->Answer("LIST", GatewayAnswer::Body(body));
  C_KWDataFolderInfo root("/", 7, "app");
  I_KWDataContainer* out = nullptr;
  ASSERT_EQ(vault->Req_LIST(0, &root, &out, nullptr), 0);
  std::unique_ptr<I_KWDataContainer> container(out);
  EXPECT_EQ(Names(container.get()), expected);
}

TEST_F(VaultTest, ListingRetriesAndItsNotices) {
  Notices notices(centre->GetCommandSwitch());
  C_KWDataFolderInfo root("/", 7, "app");
  const std::string failing = "ERROR:KWVDP1:Exyz:";  // result 1
  const std::string listing = "KW\x05\x03" "D|x|0|RW|d|t|9\n";
  const struct {
    std::vector<std::string> answers;
    int result;
    size_t requests;
    std::vector<uint64_t> states;
  } rows[] = {
      {{failing, listing}, 0, 2, {1, 0}},
      {{failing}, 1, 12, {1, 2}},
      {{"ERROR:KWVDP1:E20:"}, 36, 1, {2}},
  };
  for (const auto& row : rows) {
    std::vector<GatewayAnswer> answers;
    for (const std::string& a : row.answers) answers.push_back(GatewayAnswer::Body(a));
    gateway->Answer("LIST", answers);
    gateway->ClearRequests();
    {
      std::lock_guard<std::mutex> lock(notices.mutex);
      notices.seen.clear();
    }
    I_KWDataContainer* out = reinterpret_cast<I_KWDataContainer*>(&root);
    EXPECT_EQ(vault->Req_LIST(0, &root, &out, nullptr), row.result);
    std::unique_ptr<I_KWDataContainer> container(row.result == 0 ? out : nullptr);
    if (row.result != 0) {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(gateway->Count("LIST"), row.requests);
    std::vector<uint64_t> states;
    for (const Seen& s : notices.Of(CMD_VAULT_LIST_RETRY, row.states.size())) states.push_back(s.values.at(0));
    EXPECT_EQ(states, row.states);
  }
}

TEST_F(VaultTest, ConnectionFailuresWaitUntilOnline) {
  Notices notices(centre->GetCommandSwitch());
  store->AddFolder("/Vault/");
  std::atomic<bool> offline{true};
  centre->GetConnectionState()->SetProbes(
      [&](QString& reply) {
        reply = offline ? "" : "1";
        return offline ? 8 : 0;
      },
      [] { return 0; });
  // Nothing listens at the first address: a connection failure.
  GateUrlTable dead(QString("https://127.0.0.1:1/"));
  centre->SetGateUrls(&dead);
  centre->GetConnectionState()->SetOnlineState(0);
  std::thread comeBack([&] {
    notices.Of(CMD_VAULT_LIST_RETRY, 1);
    GateUrlTable live(QString::fromStdString(gateway->BaseUrl()));
    centre->SetGateUrls(&live);
    offline = false;
    centre->GetConnectionState()->SetOnlineState(1);
  });
  C_KWDataFolderInfo root("/", 7, "app");
  I_KWDataContainer* out = nullptr;
  EXPECT_EQ(vault->Req_LIST(0, &root, &out, nullptr), 0);
  comeBack.join();
  delete out;
  const auto seen = notices.Of(CMD_VAULT_LIST_RETRY, 2);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().values.at(0), 1u);
  EXPECT_EQ(seen.back().values.at(0), 0u);
}

TEST_F(VaultTest, IsEmptyListsTheRoot) {
  bool empty = false;
  store->AddFolder("/Vault/");
  EXPECT_EQ(vault->IsEmpty(&empty), 0);
  EXPECT_TRUE(empty);
  store->AddFile("/Vault/a", "x");
  EXPECT_EQ(vault->IsEmpty(&empty), 0);
  EXPECT_FALSE(empty);
  gateway->Answer("LIST", GatewayAnswer::Body("ERROR:KWVDP1:E20:"));
  empty = true;
  EXPECT_EQ(vault->IsEmpty(&empty), 36);
  EXPECT_FALSE(empty);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- upload and version download

TEST_F(VaultTest, UploadThenVersionDownloadGivesTheBytesBackPlainAndEncrypted) {
  C_KWServer::SetCommandVersion(6, "PUT");
  centre->SetSetting("versioning_enable", "1", 3);
  centre->SetSetting("versioning_extension", "doc|xls", 3);
  store->AddFolder("/Vault/docs/");
  const std::string plain = Bytes(100000, 1);
  const QString local = LocalFile("report.DOC", plain);
  for (int32_t crypt : {0, 1, 2}) {
    gateway->ClearRequests();
    C_KWDataRemoteFileInfo record(7, "app");
    record.SetFullPath("/docs/report.DOC");
    record.SetDate("2026-12-01 08:00:00");
    ASSERT_EQ(vault->Req_PUT(11, local, &record, true, crypt), 0) << crypt;
    const auto put = gateway->Requests("PUT");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].Field("param1"), "/Vault/docs/");
    EXPECT_EQ(put[0].Field("param2"), "report.DOC");
    const auto options = Options(put[0]);
    ASSERT_EQ(options.size(), 10u);
    EXPECT_EQ(options[0], "O");
    EXPECT_EQ(options[1], "2026-12-01 08:00:00");
    // The hash names the bytes sent: the encrypted copy when encrypting.
    const std::string sent = put[0].Field("file");
    EXPECT_EQ(options[5], "SHA1:" + nvtest::GatewayFileStore::Sha1Hex(sent));
    EXPECT_EQ(options[6], crypt == 0 ? "NOT_CRYPTED" : crypt == 1 ? "KW3DES2" : "KW3DESCBC");
    EXPECT_EQ(options[7], "1");
    EXPECT_EQ(options[8], "");
    EXPECT_EQ(options[9], "");
    EXPECT_EQ(crypt == 0, sent == plain);
    EXPECT_TRUE(TempCopies().isEmpty());
    // The record is refreshed from the reply line.
    const uint64_t id = store->IdOf("/Vault/docs/report.DOC");
    EXPECT_EQ(record.GetDid(), QString::number(id));
    EXPECT_EQ(record.GetSize(), sent.size());
    EXPECT_EQ(record.GetCryptType(), crypt);

    // Back by version: the destination gets the plain bytes.
    auto stored = store->Get(id);
    C_KWDataRemoteFileInfo wanted(record);
    wanted.SetVersionInfo(new C_KWVersionInfo(1, 1));
    wanted.GetVersionInfo()->SetVersionID(static_cast<int64_t>(stored.versions.back().id));
    QString destination = Work() + "back" + QString::number(crypt);
    ASSERT_EQ(vault->Req_GET(0, &wanted, destination, 0), 0) << crypt;
    EXPECT_TRUE(Read(destination) == plain) << crypt;
    EXPECT_EQ(gateway->Requests("GET").back().Field("option1"), std::to_string(stored.versions.back().id));
    EXPECT_TRUE(TempCopies().isEmpty());
    EXPECT_TRUE(QDir(Work()).entryList({"*.part*"}).isEmpty());

    // In blocks the bytes come as the service stores them.
    C_KWDataRemoteFileInfo whole(record);
    QString asStored = Work() + "stored" + QString::number(crypt);
    ASSERT_EQ(vault->Req_GET(0, &whole, asStored, 0), 0);
    EXPECT_TRUE(Read(asStored) == stored.versions.back().bytes);
  }
  centre->SetSetting("versioning_enable", "", 3);
}

TEST_F(VaultTest, UploadFailuresSendNothingAndLeaveNoCopy) {
  C_KWServer::SetCommandVersion(5, "PUT");
  C_KWServer::SetCommandVersion(5, "PUT_BY_ID");
  store->AddFolder("/Vault/docs/");
  const QString local = LocalFile("notes", "some notes");
  auto put = [&](const QString& name, int32_t crypt = 0, C_KWDataRemoteFileInfo* into = nullptr) {
    C_KWDataRemoteFileInfo record(7, "app");
    C_KWDataRemoteFileInfo* target = into ? into : &record;
    if (!into) target->SetFullPath("/docs/" + name);
    return vault->Req_PUT(1, local, target, true, crypt);
  };
  EXPECT_EQ(put(QString(255, 'n')), 0);
  EXPECT_EQ(gateway->Requests("PUT").back().Field("option8"), "0");
  C_KWServer::SetCommandVersion(4, "PUT");
  EXPECT_EQ(put("four"), 0);
  EXPECT_EQ(Options(gateway->Requests("PUT").back()).size(), 5u);
  C_KWServer::SetCommandVersion(5, "PUT");
  gateway->ClearRequests();
  EXPECT_EQ(put(QString(256, 'n'), 2), 25);
  C_KWDataRemoteFileInfo deep(7, "app");
  deep.SetFullPath("/" + QString(256, 'd') + "/x");
  EXPECT_EQ(put("", 0, &deep), 25);
  C_KWDataFolderInfo folder("/docs/x/", 7, "app");
  EXPECT_EQ(vault->Req_PUT(1, local, &folder, true, 0), 21);
  EXPECT_EQ(vault->Req_PUT(1, QString(), &deep, true, 0), 21);
  EXPECT_EQ(gateway->Count("PUT"), 0u);

  // The service's file key is needed before anything is encrypted or sent.
  store->SetKey("not a key");
  EXPECT_EQ(put("secret", 2), 62);
  uint64_t folderId = store->IdOf("/Vault/docs/");
  EXPECT_EQ(vault->Req_PUT_BY_ID(local, folderId, "secret", "d", true, 1), 62);
  EXPECT_EQ(gateway->Count("PUT") + gateway->Count("PUT_BY_ID"), 0u);
  C_KWServer::ResetLoginState();
  store->SetKey("0123456789ABCDEFFEDCBA9876543210");

  // A failed transfer leaves no encrypted copy either.
  gateway->Answer("PUT", GatewayAnswer::Body("", 404));
  EXPECT_EQ(put("secret", 2), 15);
  EXPECT_TRUE(TempCopies().isEmpty());
  const struct {
    std::string reply;
    int result;
  } replies[] = {{"", 14}, {"F|a|1|RW|d|t\n", 14}};
  for (const auto& row : replies) {
    gateway->Answer("PUT", GatewayAnswer::Body(row.reply));
    EXPECT_EQ(put("n1"), row.result) << row.reply;
  }
  gateway->ClearAnswer("PUT");

  // "SHA1" is sent as given; "UplaodEmpty" keeps the size the record had.
  SetOptions("SHA1=" + nvtest::GatewayFileStore::Sha1Hex("some notes") + "\nUplaodEmpty=YES\n");
  C_KWDataRemoteFileInfo sized(7, "app");
  sized.SetFullPath("/docs/sized");
  sized.SetSize(4);
  EXPECT_EQ(put("", 0, &sized), 0);
  EXPECT_EQ(sized.GetSize(), 4u);
  EXPECT_FALSE(sized.GetDid().isEmpty());
  SetOptions("SHA1=\nUplaodEmpty=\n");

  // By id: the new id comes back; a hash that cannot be made stops the upload.
  uint64_t id = store->IdOf("/Vault/docs/");
  EXPECT_EQ(vault->Req_PUT_BY_ID(local, id, "byid", "d", true, 0), 0);
  EXPECT_EQ(id, store->IdOf("/Vault/docs/byid"));
  EXPECT_EQ(gateway->Requests("PUT_BY_ID").back().Field("param1"), std::to_string(store->IdOf("/Vault/docs/")));
  gateway->ClearRequests();
  uint64_t unchanged = 5;
  EXPECT_EQ(vault->Req_PUT_BY_ID(Work() + "missing", unchanged, "m", "d", true, 0), 49);
  EXPECT_EQ(gateway->Count("PUT_BY_ID"), 0u);
  gateway->Answer("PUT_BY_ID", GatewayAnswer::Body("D|x|0|RW|d|t|77\n"));
  EXPECT_EQ(vault->Req_PUT_BY_ID(local, unchanged, "m", "d", true, 0), 0);
  EXPECT_EQ(unchanged, 5u);
}

TEST_F(VaultTest, AFailedVersionDownloadLeavesTheDestinationAsItWas) {
  store->AddFile("/Vault/docs/f.txt", "twelve bytes");
  auto record = Listed("/Vault/docs/f.txt", "/docs/");
  record->SetVersionInfo(new C_KWVersionInfo(1, 12));
  record->GetVersionInfo()->SetVersionID(static_cast<int64_t>(store->Get(store->IdOf("/Vault/docs/f.txt")).versions[0].id));
  const QString destination = LocalFile("f.txt", "precious");
  gateway->Answer("GET", GatewayAnswer::Body("short"));
  QString target = destination;
  EXPECT_EQ(vault->Req_GET(0, record.get(), target, 0), 9);
  EXPECT_EQ(Read(destination), "precious");
  gateway->Answer("GET", GatewayAnswer::Body("", 404));
  EXPECT_EQ(vault->Req_GET(0, record.get(), target, 0), 15);
  EXPECT_EQ(Read(destination), "precious");
  EXPECT_TRUE(QDir(Work()).entryList({"*.part*"}).isEmpty());
  gateway->ClearAnswer("GET");
  EXPECT_EQ(vault->Req_GET(0, record.get(), target, 0), 0);
  EXPECT_EQ(Read(destination), "twelve bytes");

  // A file of no bytes needs no request.
  C_KWDataRemoteFileInfo empty(*record);
  empty.SetVersionInfo(nullptr);
  empty.SetSize(0);
  gateway->ClearRequests();
  QString emptyTarget = Work() + "empty";
  EXPECT_EQ(vault->Req_GET(0, &empty, emptyTarget, 0), 0);
  EXPECT_TRUE(QFile::exists(emptyTarget));
  EXPECT_TRUE(gateway->Requests().empty());
  EXPECT_EQ(vault->Req_GET(0, nullptr, emptyTarget, 0), 21);
}

// A download whose copy into the destination's place would pass the limit
// on file sizes fails (9) with nothing of the copy written, never ended on
// the limit's signal (at its default, as a shell leaves it, or ignored): the
// destination stays as it was and nothing is left beside it or of the
// download. The limit comes as the downloaded bytes are opened to be copied,
// so that the copy alone meets it.
TEST_F(VaultTest, ACopyPastTheLimitOnFileSizesFailsTheDownloadAndKeepsTheDestination) {
  const std::string bytes(6000, 'v');
  store->AddFile("/Vault/docs/l.bin", bytes);
  auto record = Listed("/Vault/docs/l.bin", "/docs/");
  record->SetVersionInfo(new C_KWVersionInfo(1, bytes.size()));
  record->GetVersionInfo()->SetVersionID(static_cast<int64_t>(store->Get(store->IdOf("/Vault/docs/l.bin")).versions[0].id));
  const QString destination = LocalFile("l.bin", "precious");
  struct LimitsAtTheCopy : plat::PosixFileSystem {
    nvtest::SizeSignal signal = nvtest::SizeSignal::kDefault;
    int Open(const std::string& path, int flags, mode_t mode) override {
      if ((flags & O_ACCMODE) == O_RDONLY && path.find("vaulttmpfile") != std::string::npos &&
          !nvtest::LimitFileSizes(4096, signal))
        ::_exit(121);
      return PosixFileSystem::Open(path, flags, mode);
    }
  };
  for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
    SCOPED_TRACE(nvtest::Describe(signal));
    const pid_t child = ::fork();
    if (child == 0) {
      LimitsAtTheCopy files;
      files.signal = signal;
      plat::SetFileSystem(&files);
      QString target = destination;
      const int result = vault->Req_GET(0, record.get(), target, 0);
      plat::SetFileSystem(nullptr);
      ::_exit(result == 9 ? 0 : result == 0 ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), 0);
    EXPECT_EQ(Read(destination), "precious");
    EXPECT_EQ(QDir(Work()).entryList(QDir::Files | QDir::Hidden), QStringList{"l.bin"});
    EXPECT_TRUE(TempCopies().isEmpty());
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- block download

QString ResumeDir(C_KWAppCenter* centre) { return centre->GetDataDir() + "ResumeDown/"; }

TEST_F(VaultTest, BlocksAskTheirRangesReportProgressAndEndAtTheDestination) {
  Notices notices(centre->GetCommandSwitch());
  const std::string bytes = Bytes(5242880, 2);
  store->AddFile("/Vault/big.bin", bytes);
  auto record = Listed("/Vault/big.bin", "/");
  QString destination = Work() + "big.bin";
  ASSERT_EQ(vault->Req_GET(0, record.get(), destination, 0), 0);
  EXPECT_TRUE(Read(destination) == bytes);
  const auto blocks = gateway->Requests("download.php");
  ASSERT_EQ(blocks.size(), 3u);
  const char* ranges[] = {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=4194304-5242879"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i].headers.find("Range")->second, ranges[i]);
    EXPECT_EQ(blocks[i].body, "id=" + std::to_string(store->IdOf("/Vault/big.bin")) + "&ticket=TICKET-A1");
  }
  EXPECT_FALSE(QFile::exists(ResumeDir(centre) + "index.dat"));
  // Progress of the whole file, relayed from the blocks' own reports.
  const auto progress = notices.Of(CMD_VAULT_DOWNLOAD_PROGRESS, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().values.at(1), 5242880u);

  // An existing destination is never replaced: 9, the partial file kept.
  EXPECT_EQ(vault->Req_GET(0, record.get(), destination, 0), 9);
  EXPECT_EQ(QDir(ResumeDir(centre)).entryList({"vaulttmpfile*"}).size(), 1);
  C_KWDataRemoteFileInfo noId(*record);
  noId.SetDid("");
  EXPECT_EQ(vault->Req_GETBlock(0, &noId, destination), 21);
}

TEST_F(VaultTest, ABlockIsTriedFiveMoreTimesThenTheDownloadStopsResumable) {
  const std::string bytes = Bytes(1000, 3);
  store->AddFile("/Vault/small", bytes);
  auto record = Listed("/Vault/small", "/");
  std::vector<GatewayAnswer> failing(5, GatewayAnswer::Body("", 404));
  failing.push_back(GatewayAnswer::Body(bytes));
  gateway->Answer("download.php", failing);
  QString destination = Work() + "small";
  EXPECT_EQ(vault->Req_GET(0, record.get(), destination, 0), 0);
  EXPECT_TRUE(Read(destination) == bytes);
  EXPECT_EQ(gateway->Count("download.php"), 6u);

  gateway->Answer("download.php", GatewayAnswer::Body("", 404));
  gateway->ClearRequests();
  QString second = Work() + "second";
  EXPECT_EQ(vault->Req_GET(0, record.get(), second, 0), 162);
  EXPECT_EQ(gateway->Count("download.php"), 6u);
  EXPECT_TRUE(QFile::exists(ResumeDir(centre) + "index.dat"));
  EXPECT_FALSE(QFile::exists(second));
  // A block answered short is no block.
  gateway->Answer("download.php", GatewayAnswer::Body("short"));
  EXPECT_EQ(vault->Req_GET(0, record.get(), second, 0), 162);
}

TEST_F(VaultTest, ALostSessionLogsInAgainAndRepeatsTheBlock) {
  Notices notices(centre->GetCommandSwitch());
  LogCapture log;
  const std::string bytes = Bytes(3000, 4);
  store->AddFile("/Vault/s", bytes);
  auto record = Listed("/Vault/s", "/");
  gateway->Answer("download.php", {GatewayAnswer::Body("ERROR:KWVDP1:E29:"), GatewayAnswer::Body(bytes)});
  gateway->Answer("LOGIN", GatewayAnswer::Body("type=META#session=9|TICKET-B2|#;"));
  C_KWDataLoginInfo login("me@example.org", "pa55word");
  ASSERT_EQ(C_KWServer().Login(&login), 0);
  gateway->ClearRequests();
  QString destination = Work() + "s";
  EXPECT_EQ(vault->Req_GET(0, record.get(), destination, 0), 0);
  EXPECT_TRUE(Read(destination) == bytes);
  EXPECT_EQ(gateway->Count("LOGIN"), 1u);
  EXPECT_EQ(notices.Of(CMD_LOGIN_LOST, 1).size(), 1u);
  EXPECT_TRUE(log.All().contains("C_KWVault::DownloadBuffer() Retry 1"));
  const auto blocks = gateway->Requests("download.php");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[1].body.find("&ticket="), std::string::npos);
}

TEST_F(VaultTest, AResumeIndexIsFollowedOnlyForItsOwnFileInsideTheResumeFolder) {
  const std::string bytes = Bytes(5242880, 5);
  store->AddFile("/Vault/r.bin", bytes);
  auto record = Listed("/Vault/r.bin", "/");
  const QString folder = ResumeDir(centre);
  auto prepare = [&](const QString& did, const QString& partial, const std::string& content, const QString& offset) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    nvtest::WriteFile(partial.toStdString(), content);
    ValueList index(folder + "index.dat");
    index.Set("DID", did);
    index.Set("tmpFile", partial);
    index.Set("offset", offset);
    ASSERT_TRUE(index.Save(false, 0));
  };
  const QString id = record->GetDid();
  // Same file, 3000000 bytes there and 2097152 confirmed: on from the offset.
  std::string head = bytes.substr(0, 2097152) + std::string(3000000 - 2097152, 'x');
  const struct {
    QString did;
    QString partial;
    std::string content;
    QString offset;
    std::string firstRange;
  } rows[] = {
      {id, folder + "vaulttmpfile900", head, "2097152", "bytes=2097152-4194303"},
      {id, folder + "vaulttmpfile901", std::string(100, 'y'), "2097152", "bytes=0-2097151"},
      {"999", folder + "vaulttmpfile902", head, "2097152", "bytes=0-2097151"},
      // A partial file outside the resume folder is never written.
      {id, Work() + "outside", head, "2097152", "bytes=0-2097151"},
  };
  int n = 0;
  for (const auto& row : rows) {
    prepare(row.did, row.partial, row.content, row.offset);
    gateway->ClearRequests();
    QString destination = Work() + "r" + QString::number(n++);
    ASSERT_EQ(vault->Req_GET(0, record.get(), destination, 0), 0) << row.firstRange;
    EXPECT_TRUE(Read(destination) == bytes);
    EXPECT_EQ(gateway->Requests("download.php").at(0).headers.find("Range")->second, row.firstRange);
  }
  EXPECT_EQ(Read(Work() + "outside"), head);

  // A partial file that is a link (to a file of ours elsewhere) is never
  // written through: the download starts over in a file of its own.
  prepare(id, folder + "vaulttmpfile903", "", "2097152");
  QFile::remove(folder + "vaulttmpfile903");
  nvtest::WriteFile((Work() + "linked").toStdString(), head);
  ASSERT_TRUE(QFile::link(Work() + "linked", folder + "vaulttmpfile903"));
  gateway->ClearRequests();
  QString destination = Work() + "r-linked";
  ASSERT_EQ(vault->Req_GET(0, record.get(), destination, 0), 0);
  EXPECT_TRUE(Read(destination) == bytes);
  EXPECT_EQ(gateway->Requests("download.php").at(0).headers.find("Range")->second, "bytes=0-2097151");
  EXPECT_EQ(Read(Work() + "linked"), head);
}

// Links planted in the destination folder: a restore replaces a link at the
// destination and never writes through one, nor through a dangling link at
// the name it would download beside.
TEST_F(VaultTest, ARestoreNeverWritesThroughALinkInTheDestinationFolder) {
  const QString outside = QString::fromStdString(nvtest::MakeTempDir("outside")) + "/";
  nvtest::WriteFile((outside + "victim").toStdString(), "victim bytes");
  store->AddFile("/Vault/docs/f.txt", "twelve bytes");
  auto record = Listed("/Vault/docs/f.txt", "/docs/");

  // An empty file restored over a link leaves the file it points to whole.
  C_KWDataRemoteFileInfo empty(*record);
  empty.SetSize(0);
  ASSERT_TRUE(QFile::link(outside + "victim", Work() + "empty"));
  QString target = Work() + "empty";
  EXPECT_EQ(vault->Req_GET(0, &empty, target, 0), 0);
  EXPECT_EQ(Read(outside + "victim"), "victim bytes");
  EXPECT_FALSE(QFileInfo(Work() + "empty").isSymLink());
  EXPECT_EQ(QFileInfo(Work() + "empty").size(), 0);

  // A dangling link where the download would land beside the destination.
  record->SetVersionInfo(new C_KWVersionInfo(1, 12));
  record->GetVersionInfo()->SetVersionID(
      static_cast<int64_t>(store->Get(store->IdOf("/Vault/docs/f.txt")).versions[0].id));
  ASSERT_TRUE(QFile::link(outside + "landed", Work() + "f.txt.part0"));
  target = Work() + "f.txt";
  EXPECT_EQ(vault->Req_GET(0, record.get(), target, 0), 0);
  EXPECT_EQ(Read(Work() + "f.txt"), "twelve bytes");
  EXPECT_FALSE(QFileInfo::exists(outside + "landed"));
  EXPECT_TRUE(QFileInfo(Work() + "f.txt.part0").isSymLink());  // left as it was found

  // A link at the destination itself is replaced.
  ASSERT_TRUE(QFile::link(outside + "victim", Work() + "g.txt"));
  target = Work() + "g.txt";
  EXPECT_EQ(vault->Req_GET(0, record.get(), target, 0), 0);
  EXPECT_EQ(Read(Work() + "g.txt"), "twelve bytes");
  EXPECT_FALSE(QFileInfo(Work() + "g.txt").isSymLink());
  EXPECT_EQ(Read(outside + "victim"), "victim bytes");
}

// A child killed while it downloads leaves what it confirmed; run again, the
// download ends with the same bytes.
TEST_F(VaultTest, ADownloadKilledMidwayEndsWithTheSameBytesWhenRunAgain) {
  const std::string bytes = Bytes(5242880, 6);
  store->AddFile("/Vault/k.bin", bytes);
  auto record = Listed("/Vault/k.bin", "/");
  const QString destination = Work() + "k.bin";
  const QString index = ResumeDir(centre) + "index.dat";
  bool killedMidway = false;
  for (int nth = 1; nth < 80 && !killedMidway; ++nth) {
    QDir(ResumeDir(centre)).removeRecursively();
    const int ended = nvtest::RunKilledAt(nth, [&] {
      QString target = destination;
      vault->Req_GET(0, record.get(), target, 0);
    }, true);
    ASSERT_NE(ended, -1);
    if (ended == 0) break;
    ValueList left(index);
    killedMidway = left.Load(false, false) && left.Get("offset").toLongLong() > 0;
  }
  ASSERT_TRUE(killedMidway);
  gateway->ClearRequests();
  QString target = destination;
  ASSERT_EQ(vault->Req_GET(0, record.get(), target, 0), 0);
  EXPECT_TRUE(Read(destination) == bytes);
  EXPECT_NE(gateway->Requests("download.php").at(0).headers.find("Range")->second, "bytes=0-2097151");
}

// Killed at every file operation of every block in turn, a download run again
// ends with the server's bytes: never a mix of two blocks or of two runs.
TEST_F(VaultTest, ADownloadKilledAtAnyPointOfAnyBlockResumesToTheServersBytes) {
  const std::string bytes = Bytes(2097152 + 1000, 7);
  store->AddFile("/Vault/e.bin", bytes);
  auto record = Listed("/Vault/e.bin", "/");
  const QString destination = Work() + "e.bin";
  const QString index = ResumeDir(centre) + "index.dat";
  int resumedFromABlock = 0;
  int nth = 1;
  for (; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    QDir(ResumeDir(centre)).removeRecursively();
    QFile::remove(destination);
    const int ended = nvtest::RunKilledAt(nth, [&] {
      QString target = destination;
      vault->Req_GET(0, record.get(), target, 0);
    }, true);
    ASSERT_NE(ended, -1);
    if (ended == 0) break;
    // Killed after the download took its name: it is whole.
    if (QFile::exists(destination)) {
      EXPECT_TRUE(Read(destination) == bytes);
      continue;
    }
    ValueList left(index);
    if (left.Load(false, false) && left.Get("offset").toLongLong() > 0) ++resumedFromABlock;
    QString target = destination;
    ASSERT_EQ(vault->Req_GET(0, record.get(), target, 0), 0);
    ASSERT_TRUE(Read(destination) == bytes);
  }
  EXPECT_LT(nth, 200);
  // Kills fell in the later blocks too, and those runs went on from there.
  EXPECT_GT(resumedFromABlock, 0);
}

// The resume folder lies on another disk than the destination: the download
// still ends at its destination, through a file beside it.
TEST_F(VaultTest, ABlockDownloadEndsOnAnotherDiskThanItsResumeFolder) {
  char folder[] = "/dev/shm/nvtest-dest-XXXXXX";
  if (::mkdtemp(folder) == nullptr) GTEST_SKIP() << "no second file system";
  struct stat here {}, there {};
  ::stat(Work().toLocal8Bit().constData(), &here);
  ::stat(folder, &there);
  if (here.st_dev == there.st_dev) {
    ::rmdir(folder);
    GTEST_SKIP() << "no second file system";
  }
  const std::string bytes = Bytes(3000, 9);
  store->AddFile("/Vault/far.bin", bytes);
  auto record = Listed("/Vault/far.bin", "/");
  QString destination = QString::fromLatin1(folder) + "/far.bin";
  const int result = vault->Req_GET(0, record.get(), destination, 0);
  const std::string got = Read(destination);
  const QStringList beside = QDir(QString::fromLatin1(folder)).entryList(QDir::Files | QDir::Hidden);
  QDir(QString::fromLatin1(folder)).removeRecursively();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(beside, QStringList{"far.bin"});
  EXPECT_TRUE(QDir(ResumeDir(centre)).entryList({"vaulttmpfile*"}).isEmpty());
}

TEST_F(VaultTest, ASecondBlockDownloadWaitsForTheRunningOne) {
  const std::string bytes = Bytes(2000, 7);
  store->AddFile("/Vault/w", bytes);
  auto record = Listed("/Vault/w", "/");
  // The running download of another file, as another process holds it.
  const QString folder = ResumeDir(centre);
  QDir().mkpath(folder);
  nvtest::WriteFile((folder + "vaulttmpfile77").toStdString(), "running");
  plat::FileLock running;
  ASSERT_EQ(running.Lock((centre->GetDataDir() + "ResumeDown.lock").toStdString(), plat::FileLock::Mode::Exclusive,
                         false, true),
            plat::kSuccess);
  std::atomic<int> result{-1};
  // Each try of the lock opens its file: two opens mean the download was
  // refused once and came round to try again.
  nvtest::FaultyFileSystem files;
  auto lockTries = [&] {
    int tries = 0;
    for (const std::string& path : files.Opened()) tries += nvtest::FaultyFileSystem::EndsWith(path, "/ResumeDown.lock");
    return tries;
  };
  std::thread second([&] {
    QString destination = Work() + "w";
    result = vault->Req_GET(0, record.get(), destination, 0);
  });
  EXPECT_TRUE(nvtest::WaitFor([&] { return lockTries() >= 2 || result != -1; }, 60000));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(nvtest::ReadFile((folder + "vaulttmpfile77").toStdString()), "running");
  EXPECT_EQ(gateway->Count("download.php"), 0u);
  running.Unlock();
  second.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Read(Work() + "w") == bytes);
}

TEST_F(VaultTest, APausedBlockRetryWaitsForItsResume) {
  const std::string bytes = Bytes(1500, 8);
  store->AddFile("/Vault/p", bytes);
  auto record = Listed("/Vault/p", "/");
  gateway->Answer("download.php", {GatewayAnswer::Body("", 404), GatewayAnswer::Body(bytes)});
  // The first attempt fails; the request is paused as its retry begins.
  vault->pauseOnFirstAsk = true;
  std::atomic<int> result{-1};
  std::thread download([&] {
    QString destination = Work() + "p";
    result = vault->Req_GET(0, record.get(), destination, 0);
  });
  // The retry found the request paused, and again after a wait: it holds
  // until the request is resumed.
  EXPECT_TRUE(nvtest::WaitFor([&] { return vault->pausedAnswers >= 2 || gateway->Count("download.php") > 1; }, 60000));
  EXPECT_EQ(gateway->Count("download.php"), 1u);
  vault->Resume(vault->Identity());
  download.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(gateway->Count("download.php"), 2u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- item requests

TEST_F(VaultTest, ItemRequestsSendTheirParametersAndReadTheirReplies) {
  store->AddFile("/Vault/a/b/file.txt", "12345");
  store->AddFolder("/Vault/dest/");
  auto file = Listed("/Vault/a/b/file.txt", "/a/b/");
  // Backslashes and a doubled separator of the source path are mended; the
  // destination's reach the service with "/" by the carrier.
  C_KWDataRemoteFileInfo source(*file);
  source.SetPath("\\a\\\\b\\");
  C_KWDataRemoteFileInfo destination(7, "app");
  destination.SetFullPath("/dest/file.txt");
  ASSERT_EQ(vault->Req_COPY(1, &source, &destination, false), 0);
  auto copy = gateway->Requests("COPY").at(0);
  EXPECT_EQ(copy.Field("param1"), "/Vault/a/b/");
  EXPECT_EQ(copy.Field("param3"), "/Vault/dest/");
  EXPECT_EQ(copy.Field("param4"), "F");
  EXPECT_EQ(destination.GetDid(), QString::number(store->IdOf("/Vault/dest/file.txt")));
  C_KWDataRemoteFileInfo longName(*file);
  longName.SetName(QString(256, 'x'));
  EXPECT_EQ(vault->Req_COPY(1, &longName, &destination, false), 25);
  longName.SetName(QString(255, 'x'));
  EXPECT_EQ(vault->Req_MOVE(1, &longName, &destination), 18);  // sent; the store has no such file
  EXPECT_EQ(gateway->Requests("MOVE").size(), 1u);
  EXPECT_EQ(vault->Req_COPY(1, nullptr, &destination, false), 21);

  C_KWDataRemoteFileInfo renamed(7, "app");
  renamed.SetFullPath("/a/b/new.txt");
  ASSERT_EQ(vault->Req_RENAME(1, file.get(), &renamed), 0);
  EXPECT_EQ(renamed.GetName(), "new.txt");
  EXPECT_EQ(gateway->Requests("RENAME").at(0).Field("param4"), "F");
  EXPECT_NE(store->IdOf("/Vault/a/b/new.txt"), 0u);

  C_KWDataFolderInfo made("/dest/made/", 7, "app");
  ASSERT_EQ(vault->Req_CREATE(1, &made), 0);
  EXPECT_NE(store->IdOf("/Vault/dest/made/"), 0u);
  C_KWDataFolderInfo rootName("/", 7, "app");
  vault->SetRoot("");
  EXPECT_EQ(vault->Req_CREATE(1, &rootName), 21);
  vault->SetRoot("/Vault/");
  EXPECT_EQ(vault->Req_CREATE(1, file.get()), 21);

  uint64_t used = 1, total = 1;
  ASSERT_EQ(vault->Req_INFO(1, &used, &total), 0);
  EXPECT_EQ(total, 10737418240u);
  EXPECT_EQ(used, 10u);  // two files of five bytes
  const struct {
    std::string reply;
    int result;
    uint64_t used, total;
  } infos[] = {{"SPACE_MAX=1000|SPACE_USED=250", 0, 250, 1000}, {"1000|250", 0, 0, 0}, {"ERROR:x", 1, 0, 0}};
  for (const auto& row : infos) {
    gateway->Answer("INFO", GatewayAnswer::Body(row.reply));
    EXPECT_EQ(vault->Req_INFO(1, &used, &total), row.result) << row.reply;
    EXPECT_EQ(used, row.used);
    EXPECT_EQ(total, row.total);
  }

  I_KWDataInfo* found = nullptr;
  auto renamedRecord = Listed("/Vault/a/b/new.txt", "/a/b/");
  ASSERT_EQ(vault->Req_EXIST(1, renamedRecord.get(), &found), 0);
  std::unique_ptr<I_KWDataInfo> owned(found);
  EXPECT_EQ(owned->GetSize(), 5u);
  EXPECT_EQ(vault->Req_EXIST(1, &made, &found), 21);

  uint64_t size = 0;
  ASSERT_EQ(vault->Req_GETSIZE(1, "/a/b/", "new.txt", &size, true), 0);
  EXPECT_EQ(size, 5u);
  gateway->Answer("GETSIZE", GatewayAnswer::Body("4096"));
  EXPECT_EQ(vault->Req_GETSIZE(1, "/a/b/", "new.txt", &size, true), 0);
  EXPECT_EQ(size, 4096u);

  const QString picture = Work() + "thumb.jpg";
  ASSERT_EQ(vault->Req_GET_PREVIEW(1, renamedRecord.get(), picture), 0);
  EXPECT_EQ(Options(gateway->Requests("THUMBNAIL").at(0)), (std::vector<std::string>{"#format=120x90xjpg#"}));
  EXPECT_TRUE(QFile::exists(picture));
}

// ---------------------------------------------------------------- command requests

std::string Tag(int version) { return std::string("KW\x05") + char(version); }

TEST_F(VaultTest, DeletionsAndTrashSendTheirTextsAndReadPerItemCodes) {
  C_KWDataRemoteFileInfo f101(7, "app"), f205(7, "app"), noId(7, "app");
  f101.SetFullPath("/a/one");
  f101.SetDid("101");
  f205.SetFullPath("/a/two");
  f205.SetDid("205");
  noId.SetFullPath("/a/none");
  C_KWDataFolderInfo folder("/a/sub/", 7, "app");
  vault->SetInit(42);
  const struct {
    const char* what;
    QList<I_KWDataInfo*> items;
    bool trash;
    std::string text;  // after the tag; empty: nothing is posted
    std::vector<int> statuses;
  } rows[] = {
      {"two files", {&f101, &f205}, false, "command=DELETE#ids=3|101|3|205|#types=1|F|1|F|#;", {14, 14}},
      {"folder first", {&folder, &f101}, false,
       "command=DELETE_PATH#path=7|/a/sub/|6|/a/one|#init=2|42|#;", {14, 14}},
      {"file first", {&f101, &folder}, false, "command=DELETE#ids=3|101|#types=1|F|#;", {14, 14}},
      {"trash of folders only", {&folder}, true, "", {21}},
      {"no remote id", {&noId}, false, "", {21}},
      {"trash", {&f101}, true, "command=TRASH#ids=3|101|#types=1|F|#;", {14}},
  };
  for (const auto& row : rows) {
    gateway->ClearRequests();
    C_KWVaultResult result;
    // Version 2: statuses from the whole reply, which the store answers "OK".
    vault->Req_DELETE(5, row.items, row.trash, &result);
    const auto posted = gateway->Requests();
    if (row.text.empty()) {
      EXPECT_TRUE(posted.empty()) << row.what;
      for (int i = 0; i < result.GetCount(); ++i) EXPECT_EQ(result.GetStatus(i), 21) << row.what;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << row.what;
    EXPECT_EQ(posted[0].Field("TORVEX"), Tag(2) + row.text) << row.what;
    for (int i = 0; i < result.GetCount(); ++i) EXPECT_EQ(result.GetStatus(i), 0) << row.what;
  }
  C_KWVaultResult none;
  EXPECT_EQ(vault->Req_DELETE(5, {}, false, &none), 1);
  EXPECT_EQ(vault->Req_DELETE(5, {&f101}, false, nullptr), 1);

  // From version 5 each id gets its own code; an unknown one is 3, given as 19.
  C_KWServer::SetCommandVersion(5, "DELETE");
  const uint64_t kept = store->AddFile("/Vault/a/kept", "k");
  f101.SetDid(QString::number(kept));
  LogCapture log;
  C_KWVaultResult codes;
  EXPECT_EQ(vault->Req_DELETE(5, {&f101, &f205}, false, &codes), 1);
  EXPECT_EQ(codes.GetStatus(0), 0);
  EXPECT_EQ(codes.GetStatus(1), 19);
  EXPECT_FALSE(store->Exists(kept));
  EXPECT_TRUE(log.All().contains("C_KWVault::Req_TRASH() > error 19 on /a/two"));
  gateway->Answer("DELETE", GatewayAnswer::Body("", 404));
  C_KWVaultResult failed;
  EXPECT_EQ(vault->Req_DELETE(5, {&f205}, false, &failed), 14);
}

TEST_F(VaultTest, VersionsRestoreLinksAndRequestsById) {
  C_KWServer::SetCommandVersion(5, "default");
  const uint64_t id = store->AddFile("/Vault/v", "1");
  store->AddFile("/Vault/v", "22");
  C_KWDataRemoteFileInfo file(7, "app"), unknown(7, "app"), noId(7, "app");
  file.SetFullPath("/v");
  file.SetDid(QString::number(id));
  unknown.SetFullPath("/u");
  unknown.SetDid("9999");
  C_KWVaultResult versions;
  EXPECT_EQ(vault->Req_DELETEVFILE(3, {&file, &unknown}, &versions), 1);
  EXPECT_EQ(gateway->Requests("RMVFILE").at(0).Field("TORVEX"),
            Tag(5) + "command=RMVFILE#ids=3|" + std::to_string(id) + "|4|9999|#;");
  EXPECT_EQ(versions.GetStatus(0), 0);
  EXPECT_EQ(versions.GetStatus(1), 19);
  EXPECT_EQ(store->Get(id).versions.size(), 1u);
  C_KWVaultResult nothing;
  EXPECT_EQ(vault->Req_DELETEVFILE(3, {&noId}, &nothing), 21);
  EXPECT_EQ(gateway->Count("RMVFILE"), 1u);

  C_KWVaultResult trashed;
  C_KWServer::SetCommandVersion(5, "TRASH");
  EXPECT_EQ(vault->Req_DELETE(3, {&file}, true, &trashed), 0);
  EXPECT_TRUE(store->IsTrashed(id));
  C_KWVaultResult restored;
  EXPECT_EQ(vault->Req_RESTORE_TRASH(3, {&file, nullptr}, &restored), 0);
  EXPECT_EQ(gateway->Requests("RESTORE_TRASH").at(0).Field("TORVEX"),
            Tag(5) + "command=RESTORE_TRASH#ids=3|" + std::to_string(id) + "|#types=1|F|#;");
  EXPECT_EQ(restored.GetStatus(1), 0);
  EXPECT_FALSE(store->IsTrashed(id));
  EXPECT_EQ(vault->Req_RESTORE_TRASH(3, {}, &restored), 21);
  EXPECT_EQ(vault->Req_EMPTY_TRASH(3), 0);
  EXPECT_EQ(gateway->Requests("EMPTY_TRASH").at(0).Field("TORVEX").substr(4), "command=EMPTY_TRASH#;");

  uint64_t made = 0;
  ASSERT_EQ(vault->Req_MKFOLDER(1, "new", made), 0);
  EXPECT_TRUE(store->Get(made).folder);
  ASSERT_EQ(vault->Req_RENAME_BY_ID(made, "renamed", true), 0);
  EXPECT_EQ(store->Get(made).name, "renamed");
  ASSERT_EQ(vault->Req_MOVE_BY_ID(id, made, false), 0);
  EXPECT_EQ(store->IdOf("/renamed/v"), id);
  const std::string move = gateway->Requests("MOVE").back().Field("TORVEX");
  EXPECT_LT(move.find("4|dest|"), move.find("2|id|"));
  EXPECT_EQ(vault->Req_DELETE_BY_ID({1, 2}, {"F"}), 21);
  ASSERT_EQ(vault->Req_DELETE_BY_ID({id, made}, {"F", "D"}), 0);
  EXPECT_NE(gateway->Requests("DELETE").back().Field("TORVEX").find("#parameters=3|ids|"), std::string::npos);
  EXPECT_FALSE(store->Exists(made));
  uint64_t unnamed = 0;
  vault->Req_MKFOLDER(1, "", unnamed);
  EXPECT_EQ(gateway->Requests("MKFOLDER").back().Field("TORVEX").find("name"), std::string::npos);

  QString first = "f", second = "s";
  ASSERT_EQ(vault->Req_LINK_CREATE(4, {"12", "13"}, {"F", "D"}, &first, &second, "hi", true), 0);
  const std::string link = gateway->Requests("LINK_CREATE").at(0).Field("TORVEX");
  EXPECT_NE(link.find("#options=1|R|2|RW|#comment=2|hi|"), std::string::npos);
  EXPECT_EQ(first, "HASH12");
  EXPECT_EQ(second, "https://share.example/12");
  gateway->Answer("LINK_CREATE", GatewayAnswer::Body("a|b|c|d"));
  ASSERT_EQ(vault->Req_LINK_CREATE(4, {"12"}, {"F"}, &first, &second, "", false), 0);
  EXPECT_EQ(first, "HASH12");
  ASSERT_EQ(vault->Req_LINK_UPDATE(4, "", "text", false), 0);
  EXPECT_EQ(gateway->Requests("LINK_UPDATE").at(0).Field("TORVEX").find("hashcode"), std::string::npos);
}

}  // namespace

namespace {

// A block that does not reach the disk whole ends the download with 9 and
// leaves the resume index at the bytes that did.
TEST_F(VaultTest, ABlockNotWrittenWholeLeavesTheOffsetWhereItWas) {
  const std::string bytes = Bytes(5242880, 9);
  store->AddFile("/Vault/full.bin", bytes);
  auto record = Listed("/Vault/full.bin", "/");
  const QString index = ResumeDir(centre) + "index.dat";
  LogCapture log;
  bool hit = false;
  for (int nth = 1; nth < 200 && !hit; ++nth) {
    QDir(ResumeDir(centre)).removeRecursively();
    QFile::remove(Work() + "full.bin");
    int result = -1;
    {
      nvtest::FaultyFileSystem files;
      files.DiskFullAt(nth);
      QString target = Work() + "full.bin";
      result = vault->Req_GET(0, record.get(), target, 0);
    }
    if (!log.All().contains("C_KWVault::Req_GETBlock() : cannot write tmp file")) continue;
    hit = true;
    EXPECT_EQ(result, 9);
    ValueList left(index);
    ASSERT_TRUE(left.Load(false, false));
    const QString partial = left.Get("tmpFile");
    const qint64 confirmed = left.Get("offset").toLongLong();
    EXPECT_EQ(confirmed % 2097152, 0);
    EXPECT_LT(confirmed, 5242880);
    EXPECT_TRUE(QFileInfo(partial).size() >= confirmed);
  }
  ASSERT_TRUE(hit);
  QString target = Work() + "full.bin";
  ASSERT_EQ(vault->Req_GET(0, record.get(), target, 0), 0);
  EXPECT_TRUE(Read(target) == bytes);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- restoring into another user's folder

constexpr uid_t kNobody = 65534;

// A folder of the other user's that root restores into, and a root file
// outside it that must keep its bytes and its mode whatever that user does.
struct TheirFolder {
  TheirFolder() {
    ::chmod(nvtest::PlatRoot().c_str(), 0755);
    ::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0755);
    folder = QString::fromStdString(nvtest::MakeTempDir("theirs")) + "/";
    const std::string outside = nvtest::MakeTempDir("roots");
    victim = QString::fromStdString(outside) + "/secret";
    nvtest::WriteFile(victim.toStdString(), "root's own bytes");
    ::chmod(victim.toLocal8Bit().constData(), 0644);
    ok = ::chown(folder.toLocal8Bit().constData(), kNobody, kNobody) == 0 &&
         ::chmod(folder.toLocal8Bit().constData(), 0755) == 0;
  }
  // The victim as it was made: its bytes, and mode 0644 owned by root.
  bool VictimUntouched() const {
    struct stat st {};
    return ::lstat(victim.toLocal8Bit().constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & 07777) == 0644 && st.st_uid == 0 && nvtest::ReadFile(victim.toStdString()) == "root's own bytes";
  }
  // Part files of root's left in the folder.
  QStringList RootsLeftovers() const {
    QStringList left;
    for (const QString& name : QDir(folder).entryList({"*.part*"}, QDir::Files | QDir::System | QDir::Hidden)) {
      struct stat st {};
      if (::lstat((folder + name).toLocal8Bit().constData(), &st) == 0 && st.st_uid == 0) left << name;
    }
    return left;
  }
  QString folder;
  QString victim;
  bool ok = false;
};

// A second process of the other user's (no capabilities) that watches the
// names a restore makes beside `destination` (".part0" to ".part3") in a
// loop, for a bounded count, until it is stopped: over each plain file of
// root's it finds there (with `written`, one that already holds bytes) it
// renames a thing of its own: a link to `linkTarget`, a FIFO, or a file of
// its own (then only once); or, once, it moves the folder holding them away
// and puts a link to `linkTarget` in its place.
class PartSwapper {
 public:
  enum class Kind { Link, Fifo, OwnFile, Folder };
  PartSwapper(const QString& destination, Kind kind, const QString& linkTarget = QString(), bool written = false) {
    // Everything the child uses is made before the fork: after it, the child
    // of a process with threads makes only system calls.
    for (int n = 0; n < 4; ++n) names_.push_back((destination + ".part" + QString::number(n)).toStdString());
    const std::string spare = (destination + ".theirs").toStdString();
    const std::string target = linkTarget.toStdString();
    const std::string folder = destination.left(destination.lastIndexOf('/')).toStdString();
    const std::string moved = folder + ".moved";
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(255);
      int swaps = 0;
      for (long round = 0; round < 2000000; ++round) {
        pollfd p{stop[0], POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) break;
        for (const std::string& name : names_) {
          struct stat st {};
          if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) continue;
          if (written && st.st_size == 0) continue;
          if (kind == Kind::Folder) {
            const bool swapped = ::rename(folder.c_str(), moved.c_str()) == 0 &&
                                 ::symlink(target.c_str(), folder.c_str()) == 0;
            ::_exit(swapped ? 1 : 0);
          }
          ::unlink(spare.c_str());
          bool made = false;
          if (kind == Kind::Link) made = ::symlink(target.c_str(), spare.c_str()) == 0;
          if (kind == Kind::Fifo) made = ::mkfifo(spare.c_str(), 0666) == 0;
          if (kind == Kind::OwnFile) {
            const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            made = fd >= 0 && ::write(fd, "theirs", 6) == 6;
            if (fd >= 0) ::close(fd);
          }
          if (made && ::rename(spare.c_str(), name.c_str()) == 0) {
            ++swaps;
            if (kind == Kind::OwnFile) ::_exit(swaps);
          }
        }
        const timespec pause{0, 100000};
        ::nanosleep(&pause, nullptr);
      }
      ::_exit(swaps > 250 ? 250 : swaps);
    }
    ::close(stop[0]);
    stop_ = stop[1];
  }
  ~PartSwapper() { Stop(); }
  PartSwapper(const PartSwapper&) = delete;
  PartSwapper& operator=(const PartSwapper&) = delete;
  // Ends the loop; the swaps it made (up to 250), -1 when it could not run as the other user.
  int Stop() {
    if (pid_ > 0) {
      ::close(stop_);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      swaps_ = WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
    }
    return swaps_;
  }

 private:
  std::vector<std::string> names_;
  pid_t pid_ = -1;
  int stop_ = -1;
  int swaps_ = -1;
};

// Runs a restore on a thread of its own and answers its result. A restore
// stalled in an open (of a FIFO planted under its name) is released by
// opening what waits there for writing, after a generous bound, and answers
// -1 then: the test reports the stall and still ends.
int RestoreWithoutStall(C_KWVault& vault, C_KWDataRemoteFileInfo& record, const QString& destination,
                        const QString& folder) {
  auto restore = std::async(std::launch::async, [&] {
    QString target = destination;
    return vault.Req_GET(0, &record, target, 0);
  });
  if (restore.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return restore.get();
  while (restore.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    for (const QString& name : QDir(folder).entryList(QDir::System | QDir::Files | QDir::Hidden)) {
      const int fd = ::open((folder + name).toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  restore.get();
  return -1;
}

class TheirFolderTest : public VaultTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
    VaultTest::SetUp();
  }
  // Uploads `bytes` encrypted with `crypt` (0: plain) and answers a record of
  // its stored version.
  std::unique_ptr<C_KWDataRemoteFileInfo> Uploaded(const QString& name, const std::string& bytes, int32_t crypt) {
    store->AddFolder("/Vault/docs/");
    const QString local = LocalFile(name + ".local", bytes);
    auto record = std::make_unique<C_KWDataRemoteFileInfo>(7, "app");
    record->SetFullPath("/docs/" + name);
    record->SetDate("2026-12-01 08:00:00");
    C_KWServer::SetCommandVersion(6, "PUT");
    EXPECT_EQ(vault->Req_PUT(1, local, record.get(), true, crypt), 0);
    QFile::remove(local);
    const auto stored = store->Get(store->IdOf("/Vault/docs/" + name.toStdString()));
    if (stored.versions.empty()) {
      ADD_FAILURE() << "nothing stored";
      return record;
    }
    record->SetVersionInfo(new C_KWVersionInfo(1, 1));
    record->GetVersionInfo()->SetVersionID(static_cast<int64_t>(stored.versions.back().id));
    return record;
  }
};

// The other user renames a link to a root file over the part file the
// moment it appears: the restore writes only the file it made (or refuses),
// never the file the link leads to, and names nothing else.
TEST_F(TheirFolderTest, ALinkSwappedOverThePartFileIsNeverWrittenThrough) {
  TheirFolder theirs;
  ASSERT_TRUE(theirs.ok);
  const std::string plain = Bytes(300000, 21);
  std::vector<std::unique_ptr<C_KWDataRemoteFileInfo>> records;
  for (int32_t crypt : {2, 0, 1}) records.push_back(Uploaded("f" + QString::number(crypt), plain, crypt));
  const QString destination = theirs.folder + "restored.doc";
  PartSwapper swapper(destination, PartSwapper::Kind::Link, theirs.victim);
  int swapped = 0;
  for (int round = 0; round < 3; ++round)
    for (auto& record : records) {
      const int result = RestoreWithoutStall(*vault, *record, destination, theirs.folder);
      EXPECT_TRUE(result == 0 || result == 9) << result;
      if (result == 0) {
        EXPECT_FALSE(QFileInfo(destination).isSymLink());
        EXPECT_TRUE(Read(destination) == plain);
      }
      EXPECT_TRUE(theirs.VictimUntouched());
    }
  swapped = swapper.Stop();
  ASSERT_GT(swapped, 0) << "the other user never swapped a part file";
  EXPECT_TRUE(theirs.VictimUntouched());
  EXPECT_TRUE(theirs.RootsLeftovers().isEmpty()) << theirs.RootsLeftovers().join(",").toStdString();
  EXPECT_TRUE(TempCopies().isEmpty());
}

// The other user swaps the part file for a FIFO once it holds bytes: a
// plain version restore ends (refusing, or with its own file named), and
// never waits on the FIFO.
TEST_F(TheirFolderTest, AFifoSwappedOverThePartFileNeverStallsARestore) {
  TheirFolder theirs;
  ASSERT_TRUE(theirs.ok);
  const std::string plain = Bytes(4 << 20, 22);
  auto record = Uploaded("big", plain, 0);
  const QString destination = theirs.folder + "big.bin";
  PartSwapper swapper(destination, PartSwapper::Kind::Fifo, QString(), true);
  for (int round = 0; round < 4; ++round) {
    const int result = RestoreWithoutStall(*vault, *record, destination, theirs.folder);
    ASSERT_NE(result, -1) << "the restore waited on the other user's FIFO";
    EXPECT_TRUE(result == 0 || result == 9) << result;
    if (result == 0) {
      EXPECT_TRUE(Read(destination) == plain);
    }
  }
  ASSERT_GT(swapper.Stop(), 0) << "the other user never swapped a part file";
  EXPECT_TRUE(theirs.VictimUntouched());
  EXPECT_TRUE(theirs.RootsLeftovers().isEmpty()) << theirs.RootsLeftovers().join(",").toStdString();
}

// The other user moves the destination's folder away once the part file is
// in it, and puts a link to a root folder in its place: the restore goes on
// in the folder it began in and names nothing through the link.
TEST_F(TheirFolderTest, AFolderSwappedForALinkMidwayGetsNothingThroughIt) {
  TheirFolder theirs;
  ASSERT_TRUE(theirs.ok);
  const QString sub = theirs.folder + "sub", outside = QString::fromStdString(nvtest::MakeTempDir("roots-folder"));
  const std::string plain = Bytes(300000, 23);
  std::vector<std::unique_ptr<C_KWDataRemoteFileInfo>> records;
  for (int32_t crypt : {2, 0}) records.push_back(Uploaded("g" + QString::number(crypt), plain, crypt));
  int swaps = 0;
  for (int round = 0; round < 2; ++round)
    for (auto& record : records) {
      ASSERT_TRUE(QDir().mkpath(sub));
      ASSERT_EQ(::chown(sub.toLocal8Bit().constData(), kNobody, kNobody), 0);
      const QString destination = sub + "/restored.doc";
      PartSwapper swapper(destination, PartSwapper::Kind::Folder, outside);
      const int result = RestoreWithoutStall(*vault, *record, destination, sub + "/");
      const bool swapped = swapper.Stop() == 1;
      swaps += swapped;
      EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty())
          << "a file landed through the link";
      if (swapped) {
        EXPECT_EQ(result, 9);
        EXPECT_TRUE(QDir(sub + ".moved").entryList({"*.part*"}, QDir::Files | QDir::System).isEmpty());
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(Read(destination) == plain);
      }
      QFile::remove(sub);
      QDir(sub).removeRecursively();
      QDir(sub + ".moved").removeRecursively();
    }
  EXPECT_GT(swaps, 0) << "the other user never moved the folder";
  EXPECT_TRUE(theirs.VictimUntouched());
}

// The same midway through a download in blocks (once its first block is on
// the disk): the finished download is named in the folder it began in, or
// not at all, never through the link.
TEST_F(TheirFolderTest, AFolderSwappedForALinkDuringABlockDownloadGetsNothingThroughIt) {
  TheirFolder theirs;
  ASSERT_TRUE(theirs.ok);
  const QString sub = theirs.folder + "sub", outside = QString::fromStdString(nvtest::MakeTempDir("roots-folder"));
  ASSERT_TRUE(QDir().mkpath(sub));
  ASSERT_EQ(::chown(sub.toLocal8Bit().constData(), kNobody, kNobody), 0);
  const std::string bytes = Bytes(12 << 20, 24);
  store->AddFile("/Vault/blocks.bin", bytes);
  auto record = Listed("/Vault/blocks.bin", "/");
  const QString destination = sub + "/blocks.bin";
  auto restore = std::async(std::launch::async, [&] {
    QString target = destination;
    return vault->Req_GET(0, record.get(), target, 0);
  });
  const QString index = ResumeDir(centre) + "index.dat";
  const bool midway = nvtest::WaitFor([&] {
    ValueList left(index);
    return restore.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           (left.Load(false, false) && left.Get("offset").toLongLong() > 0);
  });
  const std::string folder = sub.toStdString(), moved = folder + ".moved", link = outside.toStdString();
  nvtest::OtherUserProcess swapper([&] {
    return nvtest::DropCapabilities() && ::rename(folder.c_str(), moved.c_str()) == 0 &&
           ::symlink(link.c_str(), folder.c_str()) == 0;
  });
  ASSERT_TRUE(swapper.Ok());
  const int result = restore.get();
  ASSERT_TRUE(midway);
  EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty())
      << "a file landed through the link";
  // Named before the swap, or refused after it.
  if (result == 0) {
    EXPECT_TRUE(Read(QString::fromStdString(moved) + "/blocks.bin") == bytes);
  } else {
    EXPECT_EQ(result, 9);
  }
  EXPECT_TRUE(theirs.VictimUntouched());
}

// A link the other user makes in a folder of theirs, as that user.
bool TheirLink(const QString& target, const QString& at) {
  return nvtest::RunProgram("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/ln",
                                                 "-s", target.toStdString(), at.toStdString()}) == 0;
}

// The entries of a folder with each one's inode and bytes, to tell that
// nothing in it was made, replaced or written.
std::vector<std::string> Contents(const QString& folder) {
  std::vector<std::string> out;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                                    QDir::Hidden)) {
    struct stat st {};
    ::lstat((folder + name).toLocal8Bit().constData(), &st);
    out.push_back(name.toStdString() + " " + std::to_string(st.st_ino) + " " +
                  nvtest::ReadFile((folder + name).toStdString()));
  }
  return out;
}

// Every kind of restore (a version, in blocks, an empty file; new names and
// a name root already has) into a folder of the other user's that is their
// link to a folder only root may write: each answers 9 and that folder keeps
// what it held.
TEST_F(TheirFolderTest, TheirLinkToARootOnlyFolderTakesNoRestoreOfAnyKind) {
  TheirFolder theirs;
  ASSERT_TRUE(theirs.ok);
  const QString rootOnly = QString::fromStdString(nvtest::MakeTempDir("root-only")) + "/";
  ASSERT_EQ(::chmod(rootOnly.toLocal8Bit().constData(), 0700), 0);
  nvtest::WriteFile((rootOnly + "existing").toStdString(), "root's own bytes");
  ASSERT_TRUE(TheirLink(rootOnly, theirs.folder + "docs"));
  struct stat link {};
  ASSERT_EQ(::lstat((theirs.folder + "docs").toLocal8Bit().constData(), &link), 0);
  ASSERT_EQ(link.st_uid, kNobody);
  const std::vector<std::string> before = Contents(rootOnly);

  auto version = Uploaded("v.doc", Bytes(300000, 25), 0);
  store->AddFile("/Vault/b.bin", Bytes(3000, 26));
  auto block = Listed("/Vault/b.bin", "/");
  C_KWDataRemoteFileInfo empty(*block);
  empty.SetSize(0);
  const struct {
    const char* kind;
    C_KWDataRemoteFileInfo* record;
  } kinds[] = {{"version", version.get()}, {"blocks", block.get()}, {"empty", &empty}};
  for (const auto& kind : kinds)
    for (const char* name : {"new", "existing"}) {
      SCOPED_TRACE(std::string(kind.kind) + " onto " + name);
      EXPECT_EQ(RestoreWithoutStall(*vault, *kind.record, theirs.folder + "docs/" + name, theirs.folder), 9);
      EXPECT_EQ(Contents(rootOnly), before);
    }
  EXPECT_EQ(QDir(theirs.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            QStringList{"docs"});
}

// Links a restore still follows: the other user's link to a folder of their
// own on another disk (where a download in blocks is copied beside and
// renamed), and root's own link to a folder only root may write.
TEST_F(TheirFolderTest, TheirLinkToTheirOwnFolderAndRootsOwnLinkStillRestore) {
  TheirFolder theirs;
  ASSERT_TRUE(theirs.ok);
  char shm[] = "/dev/shm/nvtest-theirs-XXXXXX";
  const bool otherDisk = ::mkdtemp(shm) != nullptr;
  struct Cleanup {
    QString folder;
    ~Cleanup() {
      if (!folder.isEmpty()) QDir(folder).removeRecursively();
    }
  } cleanup{otherDisk ? QString::fromLatin1(shm) : QString()};
  const QString own =
      (otherDisk ? QString::fromLatin1(shm) : QString::fromStdString(nvtest::MakeTempDir("own"))) + "/";
  ASSERT_EQ(::chown(own.toLocal8Bit().constData(), kNobody, kNobody), 0);
  ASSERT_TRUE(TheirLink(own, theirs.folder + "mine"));
  const QString rootOnly = QString::fromStdString(nvtest::MakeTempDir("root-only")) + "/";
  ASSERT_EQ(::chmod(rootOnly.toLocal8Bit().constData(), 0700), 0);
  ASSERT_EQ(::symlink(rootOnly.toLocal8Bit().constData(), (theirs.folder + "roots").toLocal8Bit().constData()), 0);

  const std::string versionBytes = Bytes(300000, 27), blockBytes = Bytes(3000, 28);
  auto version = Uploaded("v.doc", versionBytes, 2);
  store->AddFile("/Vault/b.bin", blockBytes);
  auto block = Listed("/Vault/b.bin", "/");
  C_KWDataRemoteFileInfo empty(*block);
  empty.SetSize(0);
  const struct {
    const char* kind;
    C_KWDataRemoteFileInfo* record;
    std::string bytes;
  } kinds[] = {{"version", version.get(), versionBytes}, {"blocks", block.get(), blockBytes}, {"empty", &empty, ""}};
  for (const auto& [link, folder] : {std::pair{QString("mine/"), own}, std::pair{QString("roots/"), rootOnly}})
    for (const auto& kind : kinds) {
      SCOPED_TRACE(link.toStdString() + kind.kind);
      EXPECT_EQ(RestoreWithoutStall(*vault, *kind.record, theirs.folder + link + kind.kind, theirs.folder), 0);
      EXPECT_TRUE(Read(folder + kind.kind) == kind.bytes);
      EXPECT_TRUE(QDir(folder).entryList({"*.part*"}, QDir::Files | QDir::System | QDir::Hidden).isEmpty());
    }
}

// The local file of an upload, named through another user's links: root's
// file behind their link to a folder only root may read is never read, hashed,
// encrypted or sent; their link to their own folder, and root's own link, are
// read as ever, and the file part keeps the local file's name.
TEST_F(TheirFolderTest, AnUploadReadsNoRootFileThroughTheirLinks) {
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  nvtest::WriteFile(at.rootOnly + "/secret.txt", "root's secret");
  nvtest::WriteFile(at.own + "/secret.txt", "their words");
  ASSERT_TRUE(nvtest::LinkAsNobody(at.rootOnly + "/secret.txt", at.home + "/their-secret.txt"));
  store->AddFolder("/Vault/docs/");
  C_KWServer::SetCommandVersion(5, "PUT");
  C_KWServer::SetCommandVersion(5, "PUT_BY_ID");
  const QString home = QString::fromStdString(at.home);
  const QString refused[] = {QString::fromStdString(at.planted) + "/secret.txt",
                             QString::fromStdString(at.plantedSticky) + "/secret.txt", home + "/their-secret.txt"};
  const struct {
    QString local;
    std::string bytes;
  } followed[] = {{QString::fromStdString(at.theirOwn) + "/secret.txt", "their words"},
                  {QString::fromStdString(at.rootsLink) + "/secret.txt", "root's secret"}};
  int n = 0;
  for (int32_t crypt : {0, 2}) {
    for (const QString& local : refused) {
      SCOPED_TRACE(local.toStdString() + " crypt " + std::to_string(crypt));
      gateway->ClearRequests();
      C_KWDataRemoteFileInfo record(7, "app");
      record.SetFullPath("/docs/r" + QString::number(n++));
      // As a missing file: no encrypted copy, or no hash.
      EXPECT_EQ(vault->Req_PUT(1, local, &record, true, crypt), crypt ? 9 : 49);
      uint64_t id = store->IdOf("/Vault/docs/");
      EXPECT_EQ(vault->Req_PUT_BY_ID(local, id, "byid" + QString::number(n++), "d", true, crypt), crypt ? 9 : 49);
      EXPECT_EQ(gateway->Count("PUT") + gateway->Count("PUT_BY_ID"), 0u);
    }
    for (const auto& f : followed) {
      SCOPED_TRACE(f.local.toStdString() + " crypt " + std::to_string(crypt));
      gateway->ClearRequests();
      C_KWDataRemoteFileInfo record(7, "app");
      const QString name = "f" + QString::number(n++);
      record.SetFullPath("/docs/" + name);
      ASSERT_EQ(vault->Req_PUT(1, f.local, &record, true, crypt), 0);
      const auto put = gateway->Requests("PUT");
      ASSERT_EQ(put.size(), 1u);
      const auto stored = store->Get(store->IdOf("/Vault/docs/" + name.toStdString()));
      ASSERT_FALSE(stored.versions.empty());
      EXPECT_EQ(crypt == 0, stored.versions.back().bytes == f.bytes);
      if (crypt != 0) continue;
      const auto part = std::find_if(put[0].parts.begin(), put[0].parts.end(), [](const auto& p) { return p.name == "file"; });
      ASSERT_NE(part, put[0].parts.end());
      EXPECT_EQ(part->filename, "secret.txt");
    }
  }
  EXPECT_TRUE(QDir(centre->GetTempDir())
                  .entryList({"vaulttmpfile*"}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
                  .isEmpty());
}

// A restore that ends early (the file key cannot be had, or the transfer
// was stopped) leaves no part file of its own; one the other user put under
// that name stays theirs.
TEST_F(TheirFolderTest, ARestoreEndedEarlyLeavesNoPartFile) {
  TheirFolder theirs;
  ASSERT_TRUE(theirs.ok);
  auto record = Uploaded("enc", "encrypted bytes", 2);
  const QString destination = theirs.folder + "enc.doc";

  store->SetKey("not a key");
  C_KWServer::ResetLoginState();
  EXPECT_EQ(RestoreWithoutStall(*vault, *record, destination, theirs.folder), 62);
  EXPECT_TRUE(QDir(theirs.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
  {
    // Their own file renamed over the part file is not removed with it.
    PartSwapper swapper(destination, PartSwapper::Kind::OwnFile);
    EXPECT_EQ(RestoreWithoutStall(*vault, *record, destination, theirs.folder), 62);
    if (swapper.Stop() > 0) {
      EXPECT_EQ(Read(destination + ".part0"), "theirs");
    }
    EXPECT_TRUE(theirs.RootsLeftovers().isEmpty()) << theirs.RootsLeftovers().join(",").toStdString();
    QFile::remove(destination + ".part0");
  }
  store->SetKey("0123456789ABCDEFFEDCBA9876543210");
  C_KWServer::ResetLoginState();

  vault->Stop();
  EXPECT_EQ(RestoreWithoutStall(*vault, *record, destination, theirs.folder), 6);
  vault->ResetStop();
  EXPECT_TRUE(QDir(theirs.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
  EXPECT_EQ(RestoreWithoutStall(*vault, *record, destination, theirs.folder), 0);
  EXPECT_EQ(Read(destination), "encrypted bytes");
  EXPECT_TRUE(theirs.VictimUntouched());
}

}  // namespace

namespace {

// ---------------------------------------------------------------- part files of restores that are gone

// A restore in a child process that stops itself just before its Nth file
// operation, until it is continued; killed should the test end first.
class StoppedRestore {
 public:
  StoppedRestore(int nth, const std::function<int()>& restore) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int result = -1;
      {
        nvtest::FaultyFileSystem files;
        files.StopAt(nth);
        result = restore();
      }
      ::_exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    stopped_ = pid_ > 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedRestore() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  StoppedRestore(const StoppedRestore&) = delete;
  StoppedRestore& operator=(const StoppedRestore&) = delete;
  bool Stopped() const { return stopped_; }
  // Lets it go on; true when its restore then succeeded.
  bool Finish() {
    int status = 0;
    const bool ended = ::kill(pid_, SIGCONT) == 0 && ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

// A restore killed once its part file exists leaves that file behind; the
// next restore of the destination (of any kind) removes it. A restore still
// under way (stopped with its part file made) keeps its own through another
// restore of the destination, and then ends by naming it.
TEST_F(VaultTest, APartFileOfAKilledRestoreIsClearedByTheNextAndALiveOnesStays) {
  const std::string bytes = Bytes(300000, 31);
  store->AddFile("/Vault/docs/k.doc", bytes);
  auto version = Listed("/Vault/docs/k.doc", "/docs/");
  C_KWDataRemoteFileInfo block(*version), empty(*version);
  empty.SetSize(0);
  version->SetVersionInfo(new C_KWVersionInfo(1, 1));
  version->GetVersionInfo()->SetVersionID(
      static_cast<int64_t>(store->Get(store->IdOf("/Vault/docs/k.doc")).versions[0].id));
  const QString destination = Work() + "k.doc";
  auto parts = [&] { return QDir(Work()).entryList({"k.doc.part*"}, QDir::Files | QDir::System | QDir::Hidden); };
  auto restore = [&](C_KWDataRemoteFileInfo* record) {
    QString target = destination;
    return vault->Req_GET(0, record, target, 0);
  };
  int nth = 1;
  for (C_KWDataRemoteFileInfo* next : {version.get(), &block, &empty}) {
    QFile::remove(destination);
    // Killed at each file operation in turn, until a kill leaves a part file.
    while (parts().isEmpty() && nth < 200) {
      const int ended = nvtest::RunKilledAt(nth, [&] { restore(version.get()); });
      ASSERT_EQ(ended, 1) << "the restore ended before any kill left its part file";
      if (parts().isEmpty()) ++nth;
    }
    ASSERT_EQ(parts().size(), 1);
    EXPECT_EQ(restore(next), 0);
    EXPECT_TRUE(parts().isEmpty()) << parts().join(",").toStdString();
  }

  // A restore under way, stopped at each file operation in turn until its
  // part file is made.
  std::unique_ptr<StoppedRestore> live;
  for (int n = 1; n < 50 && !live; ++n) {
    QFile::remove(destination);
    auto tried = std::make_unique<StoppedRestore>(n, [&] { return restore(&empty); });
    ASSERT_TRUE(tried->Stopped()) << "the restore ended before its part file was made";
    if (parts().isEmpty()) {
      EXPECT_TRUE(tried->Finish());
    } else {
      live = std::move(tried);
    }
  }
  ASSERT_TRUE(live);
  const QStringList itsOwn = parts();
  ASSERT_EQ(itsOwn.size(), 1);
  EXPECT_EQ(restore(version.get()), 0);
  EXPECT_TRUE(Read(destination) == bytes);
  EXPECT_EQ(parts(), itsOwn);
  EXPECT_TRUE(live->Finish());
  EXPECT_TRUE(parts().isEmpty()) << parts().join(",").toStdString();
  // Named last, from its own part file.
  EXPECT_TRUE(QFileInfo::exists(destination));
  EXPECT_EQ(QFileInfo(destination).size(), 0);
}

}  // namespace
