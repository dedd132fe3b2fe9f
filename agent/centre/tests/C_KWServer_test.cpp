// Service requests of a booted agent against the gateway double over loopback
// HTTPS: the bytes each request posts, how replies become results, the
// session's loss and renewal, the logins and the file key.
#include "agent/commands/C_KWServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "GatewayDouble.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/centre/tests/GatewayAgentTest.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWNet.h"
#include "agent/commands/C_KWToolCrypt.h"
#include "agent/commands/C_KWVaultResult.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/GateUrlTable.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "test/support/TestSupport.h"

namespace {

using nvtest::GatewayAnswer;

using nvtest::AgentInstallDir;
using nvtest::LogCapture;

std::string Meta(const std::string& items) { return "type=META" + items + "#;"; }
// One FLU entry "#key=<len>|value|".
std::string Item(const std::string& key, const std::string& value) {
  return "#" + key + "=" + std::to_string(value.size()) + "|" + value + "|";
}

// Commands that pass the switch, with their first field.
struct Notices : I_KWCommandReceive {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, int>> seen;
  C_KWCommandSwitch* commandSwitch;
  explicit Notices(C_KWCommandSwitch* s) : commandSwitch(s) {
    commandSwitch->AddReceiver(this, 2);
    for (uint32_t id : {CMD_LOGIN_LOST, CMD_TOOL_START_LOGIN_ERROR, CMD_SERVER_LOAD})
      commandSwitch->RegisterCommandID(id, static_cast<I_KWCommandReceive*>(this));
  }
  ~Notices() override { commandSwitch->RemoveReceiver(this); }
  bool Receive(const I_KWCommand* message) override {
    int value = -1;
    uint16_t u = 0;
    int16_t s = 0;
    if (message->GetUShort(0, u)) value = u;
    else if (message->GetShort(0, s)) value = s;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(message->GetCommandID(), value);
    }
    changed.notify_all();
    return true;
  }
  // The switch delivers on its own thread: wait until n notices of the id came.
  std::vector<int> Of(uint32_t id, size_t n = 0) {
    std::unique_lock<std::mutex> lock(mutex);
    auto values = [&] {
      std::vector<int> out;
      for (auto& [i, v] : seen)
        if (i == id) out.push_back(v);
      return out;
    };
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return values().size() >= n; });
    return values();
  }
};

class ServerTest : public nvtest::GatewayAgentTest {
 protected:
  void SetUp() override { BootAgainstGateway("LogLevel=5\nLogHttpJson=YES\n", ""); }

  // Logs in with the record so that the store holds it.
  void LogIn(const QString& ticket = "TICKET-A1") {
    gateway->Answer("LOGIN", GatewayAnswer::Body(Meta(Item("session", ticket.toStdString()))));
    C_KWDataLoginInfo record("me@example.org", "pa55word");
    ASSERT_EQ(C_KWServer().Login(&record), 0);
    gateway->ClearRequests();
  }

  // Lists the backup points; gives the result and each point's name and file count.
  struct Points {
    int result = 0;
    QStringList names;
    std::vector<uint32_t> counts;
  };
  static Points ListPoints() {
    C_KWServer server;
    int32_t pointQuota = 0, pointsUsed = 0;
    int64_t quota = 0, freeSpace = 0;
    bool unlimited = false;
    QList<C_KWDataBackupInfo*> points;
    Points out;
    out.result = server.Req_LIST_BACKUPS(pointQuota, pointsUsed, quota, freeSpace, unlimited, points);
    for (C_KWDataBackupInfo* p : points) {
      out.names << p->GetName();
      out.counts.push_back(p->GetFileCount());
      // Each point's space figures are the account's.
      EXPECT_EQ(p->GetQuota(), static_cast<uint64_t>(quota));
      EXPECT_EQ(p->GetFreeSpace(), static_cast<uint64_t>(freeSpace));
      EXPECT_EQ(p->IsUnlimited(), unlimited);
    }
    qDeleteAll(points);
    return out;
  }
};

// ---------------------------------------------------------------- classification

TEST(ServerReplies, ErrorLinesAndDocumentsBecomeResults) {
  const std::pair<const char*, int> rows[] = {
      {"ERROR:KWVDP1:E20:", 36},
      {"ERROR:KWBGP_5_3:E1301:", 1317},
      {"ERROR:OTHER:E20:", 14},
      {"ERROR:KWVDP1:E0:", 0},
      {"ERROR:KWVDP1:Exyz:", 1},
      {"ERROR:KWVDP1:E-5:", 11},
      {"ERROR:KWVDP1:E1524:", 1540},
      {"ERROR:KWVDP1:E1525:", 1},
      {"ERROR:KWVDP1", 0},  // two items: read as a document
      {"", 0},
      {"type=ERROR#code=3|116|#;", 17},  // 132 is a bad reply
  };
  for (const auto& [reply, result] : rows) EXPECT_EQ(C_KWServer::IsResultError(reply), result) << reply;
}

TEST(ServerReplies, MultiItemResult) {
  C_KWVaultResult empty;
  EXPECT_EQ(empty.GetResult(), 1);
  EXPECT_FALSE(empty.IsOK());

  C_KWDataFileInfo file;
  QList<I_KWDataInfo*> items{&file, nullptr, &file};
  C_KWVaultResult result;
  EXPECT_EQ(result.AddItems(items), 3);
  EXPECT_EQ(result.GetResult(), 1);  // every status is 1 until set
  EXPECT_NE(result.GetItem(0), &file);  // a copy, owned by the result
  EXPECT_EQ(result.GetItem(1), nullptr);
  for (int outside : {-1, 3}) {
    EXPECT_EQ(result.GetItem(outside), nullptr);
    EXPECT_EQ(result.GetStatus(outside), 1);
    result.SetStatus(outside, 0);
  }
  EXPECT_EQ(result.SetAllStatus(0), 3);
  EXPECT_TRUE(result.IsOK());
  result.SetStatus(1, 5);
  EXPECT_EQ(result.GetResult(), 1);
  C_KWVaultResult single;
  single.AddItem(&file, 17);
  EXPECT_EQ(single.GetResult(), 17);
}

TEST(ServerReplies, VersionsAndRetrySettings) {
  EXPECT_EQ(C_KWServer::GetCommandVersion("NOPE"), 0);
  C_KWServer::SetCommandVersion(6, "default");
  EXPECT_EQ(C_KWServer::GetCommandVersion("NOPE"), 6);
  C_KWServer::SetCommandVersion(9, "NOPE");
  EXPECT_EQ(C_KWServer::GetCommandVersion("NOPE"), 9);
  C_KWServer::SetCommandVersion(0, "default");
  C_KWServer::SetCommandVersion(0, "NOPE");
  for (auto [in, out] : {std::pair<int16_t, int16_t>{-1, 512}, {600, 512}, {0, 0}, {10, 10}}) {
    C_KWServer::SetMaxRetries(in);
    EXPECT_EQ(C_KWServer::GetMaxRetries(), out);
  }
}

// ---------------------------------------------------------------- the bytes posted

TEST_F(ServerTest, RequestsPostTheirDocumentsInEachForm) {
  C_KWServer::SetSessionTicket("TICKET-0");
  gateway->Answer("GETCRYPTKEY", GatewayAnswer::Body("0123456789abcdef0123456789ABCDEF"));
  C_KWServer server;
  EXPECT_EQ(server.Req_GETCRYPTKEY(1), 0);
  auto sent = gateway->Requests("GETCRYPTKEY");
  ASSERT_EQ(sent.size(), 1u);
  // Key form, version 4 while no default is set.
  EXPECT_EQ(sent[0].Field("TORVEX"), std::string("KW\x05\x04", 4) + "command=GETCRYPTKEY#crypt=7|KW3DES2|#;");
  EXPECT_EQ(sent[0].Field("BASTIONTICKET"), "TICKET-0");
  EXPECT_EQ(sent[0].path, "/gate/bastiongate.php");

  // Parameter form of a login: to the login URL, in cookie mode (no ticket sent).
  gateway->LoadFixtures(std::string(NV_TEST_DATA_DIR) + "/gateway");
  C_KWDataLoginInfo record("me", "pw");
  EXPECT_EQ(server.Req_NORMAL_LOGIN(&record), 0);
  sent = gateway->Requests("LOGIN");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Field("TORVEX"),
            std::string("KW\x05\x08", 4) + "command=LOGIN#parameters=4|user|2|me|8|password|2|pw|#;");
  EXPECT_FALSE(sent[0].HasField("BASTIONTICKET"));
  EXPECT_EQ(C_KWServer::GetSessionTicket(), "TICKET-A1");

  // Command form: numbered parameters and options, "\" sent as "/", "init" only when asked for.
  gateway->Answer("GET", GatewayAnswer::Body("1"));
  QString reply;
  EXPECT_EQ(server.Req_Http(0, {"GET", "c:\\dir\\f.txt", "b"}, {"o\\1"}, QString(), QString(), reply, 42, false, false),
            0);
  C_KWServer::SetCommandVersion(1, "init");
  C_KWServer::SetCommandVersion(5, "GET");
  EXPECT_EQ(server.Req_Http(0, {"GET"}, QString(), QString(), reply, 42, true, false), 0);
  C_KWServer::SetCommandVersion(0, "init");
  C_KWServer::SetCommandVersion(0, "GET");
  sent = gateway->Requests("GET");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Field("TORVEX"), std::string("KW\x05\x03", 4));
  EXPECT_EQ(sent[0].Field("param1"), "c:/dir/f.txt");
  EXPECT_EQ(sent[0].Field("param2"), "b");
  EXPECT_EQ(sent[0].Field("option1"), "o/1");
  EXPECT_FALSE(sent[0].HasField("init"));
  EXPECT_EQ(sent[1].Field("TORVEX"), std::string("KW\x05\x05", 4));
  EXPECT_EQ(sent[1].Field("init"), "42");
  EXPECT_EQ(server.Req_Http(0, {}, QString(), QString(), reply, 0, true, false), 21);
}

TEST_F(ServerTest, AccountAndBackupRequestsSendTheirValues) {
  LogIn();
  C_KWServer server;
  gateway->Answer("ADDBACKUP", GatewayAnswer::Body(Meta(Item("user_space_quota", "900") + Item("nb_files", "12") +
                                                        Item("date_last_used", "2026-01-02"))));
  C_KWDataBackupInfo point;
  point.SetName("Home");
  point.SetWorkstationID("ws1");
  EXPECT_EQ(server.Req_ADD_BACKUP(point), 0);
  EXPECT_EQ(point.GetQuota(), 900u);
  EXPECT_EQ(point.GetFileCount(), 12u);
  EXPECT_EQ(point.GetDateLastUsed(), "2026-01-02");
  const auto add = gateway->Requests("ADDBACKUP");
  ASSERT_EQ(add.size(), 1u);
  EXPECT_NE(add[0].Field("TORVEX").find("#parameters=11|backup_name|4|Home|14|workstation_id|3|ws1|#options=12|notification|1|1|#;"),
            std::string::npos);  // empty values are left out, "notification" always sent

  gateway->Answer("UPDATEBACKUP", GatewayAnswer::Body(Meta(Item("done", "1"))));
  C_KWDataBackupInfo unnamed;
  EXPECT_EQ(server.Req_UPDATE_BACKUP("Home", unnamed), 0);
  EXPECT_EQ(unnamed.GetName(), "Home");
  EXPECT_EQ(gateway->Requests("UPDATEBACKUP")[0].Field("TORVEX").find("new_backup_name"), std::string::npos);

  gateway->LoadFixtures(std::string(NV_TEST_DATA_DIR) + "/gateway");
  int32_t pointQuota = 0, pointsUsed = 0;
  int64_t quota = 0, freeSpace = 0;
  bool unlimited = true;
  QList<C_KWDataBackupInfo*> points;
  EXPECT_EQ(server.Req_LIST_BACKUPS(pointQuota, pointsUsed, quota, freeSpace, unlimited, points), 0);
  EXPECT_EQ(pointQuota, 5);
  EXPECT_EQ(pointsUsed, 2);
  EXPECT_EQ(quota, 1000);
  EXPECT_EQ(freeSpace, 750);
  EXPECT_FALSE(unlimited);
  ASSERT_EQ(points.size(), 3);
  EXPECT_EQ(points[2]->GetName(), "three");
  for (C_KWDataBackupInfo* p : points) {  // the account's figures, whatever the block says
    EXPECT_EQ(p->GetQuota(), 1000u);
    EXPECT_EQ(p->GetFreeSpace(), 750u);
    EXPECT_FALSE(p->IsUnlimited());
    delete p;
  }

  gateway->Answer("ISBACKUPDIRMODIFIED", {GatewayAnswer::Body("1"), GatewayAnswer::Body("0"),
                                          GatewayAnswer::Body("ERROR:KWVDP1:E3:")});
  QList<int32_t> modified{4};
  EXPECT_EQ(server.Req_GETBACKUPMODIFIED(modified), 0);
  EXPECT_EQ(modified, QList<int32_t>{10000});
  EXPECT_EQ(server.Req_GETBACKUPMODIFIED(modified), 0);
  EXPECT_TRUE(modified.isEmpty());
  modified = {8};
  EXPECT_EQ(server.Req_GETBACKUPMODIFIED(modified), 1);
  EXPECT_EQ(modified, QList<int32_t>{8});

  const std::string conf = Meta(Item("multi_separator", ";")) + "type=READ" + Item("id_configuration", "a") +
                           Item("value", "x;y") + Item("multi", "1") + "#;type=READ" + Item("id_configuration", "b") +
                           Item("value", "z") + "#;";
  gateway->Answer("VIEWCONFIGURATION", GatewayAnswer::Body(conf));
  QStringList ids, values;
  EXPECT_EQ(server.Req_GETCONF(ids, values), 0);
  EXPECT_EQ(ids, (QStringList{"a", "b"}));
  EXPECT_EQ(values, (QStringList{"x|y", "z"}));

  gateway->Answer("GETDONUT", GatewayAnswer::Body("#keys=1|a|1|b|#values=1|x|3|y|z|#ERROR_CODE=1|0|1|5|#;"));
  QStringList keys{"a", "b"}, donuts;
  QList<int> errors{9, 9, 9};
  EXPECT_EQ(server.GetDonut(keys, donuts, errors), 0);
  EXPECT_EQ(keys, (QStringList{"a", "b"}));
  EXPECT_EQ(donuts, (QStringList{"x", "y", ""}));  // found by splitting: "y|z" is cut apart
  EXPECT_EQ(errors, (QList<int>{0, 1}));

  gateway->Answer("CREATE_BACKUP_ACCOUNT", GatewayAnswer::Body("1"));
  C_KWDataLoginInfo account("new", "s3cret");
  C_KWDataBackupInfo noStation;
  noStation.SetName("Office");
  account.SetBackupInfo(&noStation);
  EXPECT_EQ(server.Req_MKBACKUPACCOUNT(&account), 0);
  EXPECT_EQ(server.Req_MKBACKUPACCOUNT(nullptr), 21);
  const std::string made = gateway->Requests("CREATE_BACKUP_ACCOUNT")[0].Field("TORVEX");
  EXPECT_EQ(made.find("#workstation=0|"), std::string::npos);  // the machine's id stands in
  EXPECT_NE(made.find("#workstation="), std::string::npos);
}

TEST_F(ServerTest, ReplyRulesOfTheRequests) {
  LogIn();
  C_KWServer server;
  struct Row {
    const char* body;
    int result;
    int state;  // online state afterwards
  };
  const Row rows[] = {{"", 3, 5},
                      {"type=META#a=5|x|#;", 14, 1},
                      {"type=META#a=1|x|#;type=META#a=1|y|#;", 1, 1},
                      {"ERROR:KWBGP_5_1:E20:", 1, 1},  // any failure of this form is 1
                      {"type=ERROR#code=2|20|#;", 1, 1}};  // an error without META or READ
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    centre->GetConnectionState()->SetOnlineState(1);
    gateway->Answer("LSBACKUP", GatewayAnswer::Body(row.body));
    C_KWServer::SetCommandVersion(8, "LSBACKUP");
    C_KWDataBackupInfo* info = nullptr;
    const int result = server.Req_INFO_BACKUP(info);
    delete info;
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(centre->GetConnectionState()->GetOnlineState(), row.state);
  }
  C_KWServer::SetCommandVersion(0, "LSBACKUP");
  centre->GetConnectionState()->SetOnlineState(1);
  gateway->Answer("CHUSERINFO", GatewayAnswer::Body(Meta(Item("updated", "0"))));
  EXPECT_EQ(server.Req_CHANGEPASSWORD("old", "new"), 57);
  gateway->Answer("GETTIMESTAMP", GatewayAnswer::Body("not a number"));
  uint32_t seconds = 0;
  EXPECT_EQ(server.Req_GETSERVERTIMESTAMP(seconds), 0);
  EXPECT_GT(seconds, 1700000000u);  // the local clock stands in
}

// A listing is read from the reply's bytes: the same records and results as from
// its text, outside ASCII too, where the lengths count the text's UTF-8 bytes.
TEST_F(ServerTest, ListingRepliesReadAsTheirText) {
  LogIn();
  const std::string meta = Meta(Item("backup_point_used", "1"));
  struct Row {
    bool utf8;
    std::string body;
    int result;
    QStringList names;
  };
  const Row rows[] = {
      {false, meta + "type=READ#backup_name=5|Caf\xE9|#;", 0, {QStringLiteral("Caf\u00E9")}},
      {true, meta + "type=READ#backup_name=5|Caf\xC3\xA9|#;", 0, {QStringLiteral("Caf\u00E9")}},
      {false, meta + "type=READ#backup_name=1|a|#;type=READ#backup_name=1|b|#;", 0, {"a", "b"}},
      {false, "type=READ#backup_name=1|a|#;" + meta, 0, {"a"}},
      // Points before and after the account's figures take them alike, not the blocks' own.
      {false,
       "type=READ#backup_name=1|a|#user_space_quota=1|7|#;" +
           Meta(Item("user_space_quota", "90") + Item("user_space_free", "40") + Item("backup_unlimited", "1")) +
           "type=READ#backup_name=1|b|#user_space_free=1|3|#backup_unlimited=1|0|#;",
       0,
       {"a", "b"}},
      {false, meta + "type=READ#backup_name=1|a|#;type=READ#backup_name=9|b|#;", 14, {}},
      {false, "type=READ#backup_name=1|a|#;", 1, {}},
      {false, meta + "type=READ#backup_name=1|a|#;type=ERROR#code=2|20|#;", 36, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    C_KWNet::SetUtf8Replies(row.utf8);
    gateway->Answer("LSMYBACKUPS", GatewayAnswer::Body(row.body));
    const Points listed = ListPoints();
    EXPECT_EQ(listed.result, row.result);
    EXPECT_EQ(listed.names, row.names);
  }
  C_KWNet::SetUtf8Replies(false);
}

// The listing is read while it arrives, in the pieces the transport hands
// over: what that gives is what reading the whole reply afterwards gives. Long
// replies cross many pieces; one block is longer than many pieces together; a
// byte outside ASCII late in the reply sends it through its text; and a first
// attempt's bytes, read already, give way to those of the attempt repeated.
TEST_F(ServerTest, ListingReadWhileItArrivesReadsAsAWholeReply) {
  LogIn();
  const std::string meta = Meta(Item("backup_point_used", "1"));
  std::string many = meta;
  for (int i = 0; i < 6000; ++i) {
    many += "type=READ" + Item("backup_name", "point " + std::to_string(i)) + Item("session_name", "s") +
            Item("nb_files", std::to_string(i)) + "#;";
    if (i == 3000) many += "type=READ" + Item("backup_name", std::string(300000, 'x')) + "#;";
  }
  const std::string late = many + "type=READ#backup_name=5|\xE9t\xE9|#;";
  const std::string cut = many + "type=READ#backup_name=9|b|#;";
  struct Row {
    std::vector<GatewayAnswer> answers;
    int result;
  };
  GatewayAnswer busy = GatewayAnswer::Body(many, 503);
  busy.headers = {{"Retry-After", "0"}};
  const Row rows[] = {
      {{GatewayAnswer::Body(many)}, 0},
      {{GatewayAnswer::Body(late)}, 0},
      {{GatewayAnswer::Body(cut)}, 14},
      {{busy, GatewayAnswer::Body(meta + "type=READ" + Item("backup_name", "only") + "#;")}, 0},
  };
  for (const Row& row : rows) {
    const std::string& body = row.answers.back().body;
    SCOPED_TRACE(body.size());
    // The reply as a whole, from its text.
    FluReply whole;
    ASSERT_EQ(whole.Parse(QString::fromLatin1(body.data(), static_cast<qsizetype>(body.size()))) != 0,
              row.result != 0);
    QStringList expected;
    std::vector<uint32_t> counts;
    if (row.result == 0)
      for (const C_KWFLU* block : whole.GetRead()) {
        expected << block->GetValue("backup_name");
        counts.push_back(static_cast<uint32_t>(StringToInt64(block->GetValue("nb_files"))));
      }

    gateway->Answer("LSMYBACKUPS", row.answers);
    const Points listed = ListPoints();
    EXPECT_EQ(listed.result, row.result);
    EXPECT_EQ(listed.names, expected);
    EXPECT_EQ(listed.counts, counts);
  }
}

// "ERROR" is looked for in the reply's pieces as they arrive: across the edge
// of two pieces (the transport hands the body over 16 KiB at a time) it is
// found too, and gives what reading the whole text gives.
TEST_F(ServerTest, ErrorAcrossTheReplysPiecesIsFound) {
  LogIn();
  const std::string error = "type=ERROR#code=2|20|#;";
  const int expected = C_KWServer::IsResultError(QString::fromStdString(error));
  ASSERT_NE(expected, 0);
  C_KWServer server;
  for (size_t at = 16384 - 8; at <= 16384 + 4; ++at) {
    // A META block of 23 bytes and its value, then the ERROR block: "ERROR" at `at`.
    const std::string body = Meta(Item("pad", std::string(at - 28, 'p'))) + error;
    ASSERT_EQ(body.find("ERROR"), at);
    gateway->Answer("RMAUTOCONNECT", GatewayAnswer::Body(body));
    EXPECT_EQ(server.Req_REMOVE_AUTO_LOGIN(), expected) << at;
  }
}

// ---------------------------------------------------------------- retries, stops and lost sessions

TEST_F(ServerTest, RetryLaterIsRepeatedThenGivesUp) {
  GatewayAnswer busy = GatewayAnswer::Body("", 503);
  busy.headers = {{"Retry-After", "0"}};
  gateway->Answer("GETLOAD", busy);
  C_KWServer server;
  int32_t state = 0;
  EXPECT_EQ(server.Req_GETLOAD(state), 2);
  EXPECT_EQ(gateway->Count("GETLOAD"), 11u);  // the first and ten repeats

  // The fixtures: busy once, then the state.
  gateway->ClearRequests();
  gateway->LoadFixtures(std::string(NV_TEST_DATA_DIR) + "/gateway");
  EXPECT_EQ(server.Req_GETLOAD(state), 0);
  EXPECT_EQ(state, 7);
  EXPECT_EQ(gateway->Count("GETLOAD"), 2u);

  // A 502 asks for one second: the wait runs, with its closing notice.
  struct Waits : I_KWCommandReceive {
    std::vector<uint32_t> ids;
    bool Receive(const I_KWCommand* m) override {
      ids.push_back(m->GetCommandID());
      return true;
    }
  } waits;
  gateway->Answer("GETLOAD", GatewayAnswer::Body("", 502));
  C_KWServer::SetMaxRetries(1);
  C_KWServer patient;
  patient.SetReceiver(&waits);
  EXPECT_EQ(patient.Req_GETLOAD(state), 2);
  C_KWServer::SetMaxRetries(10);
  EXPECT_EQ(patient.GetRetryDelay(), 1u);
  EXPECT_EQ(waits.ids, std::vector<uint32_t>{CMD_SERVER_RETRY_WAIT_END});

  // A stopped object sends nothing until it is reset.
  gateway->ClearRequests();
  server.Stop();
  EXPECT_EQ(server.Req_GETLOAD(state), 6);
  EXPECT_EQ(gateway->Requests().size(), 0u);
  server.ResetStop();
  gateway->Answer("GETLOAD", GatewayAnswer::Body("4"));
  EXPECT_EQ(server.Req_GETLOAD(state), 0);
}

TEST_F(ServerTest, ALostSessionLogsInAgainAndRepeatsOnce) {
  LogIn("TICKET-OLD");
  Notices notices(centre->GetCommandSwitch());
  gateway->Answer("LOGIN", GatewayAnswer::Body(Meta(Item("session", "TICKET-NEW"))));
  gateway->Answer("RMAUTOCONNECT", {GatewayAnswer::Body("ERROR:KWVDP1:E29:"), GatewayAnswer::Body("")});
  C_KWServer server;
  EXPECT_EQ(server.Req_REMOVE_AUTO_LOGIN(), 0);
  const auto sent = gateway->Requests("RMAUTOCONNECT");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Field("BASTIONTICKET"), "TICKET-OLD");
  EXPECT_EQ(sent[1].Field("BASTIONTICKET"), "TICKET-NEW");
  EXPECT_EQ(gateway->Count("LOGIN"), 1u);
  EXPECT_EQ(notices.Of(CMD_LOGIN_LOST, 1).size(), 1u);

  // The first login fails: a second one, then the repeat; its loss is final.
  gateway->ClearRequests();
  gateway->Answer("LOGIN", {GatewayAnswer::Body("", 404), GatewayAnswer::Body(Meta(Item("session", "T3")))});
  gateway->Answer("RMAUTOCONNECT", GatewayAnswer::Body("ERROR:KWVDP1:E56:"));
  EXPECT_EQ(server.Req_REMOVE_AUTO_LOGIN(), 72);
  EXPECT_EQ(gateway->Count("LOGIN"), 2u);
  EXPECT_EQ(gateway->Count("RMAUTOCONNECT"), 2u);

  // Both logins fail: their result, no repeat.
  gateway->ClearRequests();
  gateway->Answer("LOGIN", GatewayAnswer::Body("", 404));
  EXPECT_EQ(server.Req_REMOVE_AUTO_LOGIN(), 15);
  EXPECT_EQ(gateway->Count("RMAUTOCONNECT"), 1u);

  // A login told that the session is lost fails with it: no login inside the login.
  gateway->ClearRequests();
  gateway->Answer("LOGIN", GatewayAnswer::Body("ERROR:KWVDP1:E29:"));
  EXPECT_EQ(server.Login(nullptr), 45);
  EXPECT_EQ(gateway->Count("LOGIN"), 1u);

  // A command-form login told its session is lost: a bad reply, no login.
  gateway->ClearRequests();
  gateway->Answer("LOGIN", GatewayAnswer::Body("ERROR:KWVDP1:E29:"));
  QString reply;
  EXPECT_EQ(server.Req_Http(0, {"LOGIN", "a", "b"}, QString(), QString(), reply, 0, false, true), 17);
  EXPECT_EQ(gateway->Count("LOGIN"), 1u);
}

// ---------------------------------------------------------------- logins

TEST_F(ServerTest, LoginFormsAndTheirResults) {
  C_KWServer server;
  EXPECT_EQ(server.Login(nullptr), 21);  // nothing stored yet
  EXPECT_EQ(centre->GetSetting("LAST_LOGIN_ERROR"), "");

  C_KWServer::SetCommandVersion(3, "LOGIN");
  C_KWDataLoginInfo record("me", "pw");
  for (auto [body, result] : {std::pair<const char*, int>{"1", 0}, {"0", 17}, {"2", 1}}) {
    gateway->Answer("LOGIN", GatewayAnswer::Body(body));
    EXPECT_EQ(server.Req_NORMAL_LOGIN(&record), result) << body;
  }
  const auto sent = gateway->Requests("LOGIN");
  EXPECT_EQ(sent.back().Field("param1"), "me");
  EXPECT_EQ(sent.back().Field("param2"), "pw");
  C_KWServer::SetCommandVersion(0, "LOGIN");

  // Single sign-on answered "retry" four times: waits of 0, 500, 1000, 1500 ms and one 10282.
  Notices notices(centre->GetCommandSwitch());
  record.SetSsoMode("kerberos");
  gateway->Answer("LOGIN_BY_SSO", GatewayAnswer::Body("type=ERROR#code=3|161|#;type=META#;"));
  EXPECT_EQ(server.Login(&record), 177);
  EXPECT_EQ(gateway->Count("LOGIN_BY_SSO"), 4u);
  EXPECT_EQ(notices.Of(CMD_SERVER_LOAD, 1), std::vector<int>{8});
  EXPECT_EQ(C_KWServer::GetSessionTicket(), "");

  // Two META blocks: 1, an empty ticket, the error recorded and announced while online.
  record.SetSsoMode("");
  centre->GetConnectionState()->SetOnlineState(1);
  gateway->Answer("LOGIN", GatewayAnswer::Body(Meta(Item("session", "a")) + Meta(Item("session", "b"))));
  EXPECT_EQ(server.Login(&record), 1);
  EXPECT_EQ(centre->GetSetting("LAST_LOGIN_ERROR"), "1");
  // (177 of the sign-on was announced too: the service answered.)
  EXPECT_EQ(notices.Of(CMD_TOOL_START_LOGIN_ERROR, 2), (std::vector<int>{177, 1}));

  // Service error 157 (173) is announced whatever the state; a transport failure only recorded.
  centre->GetConnectionState()->SetOnlineState(5);
  gateway->Answer("LOGIN", GatewayAnswer::Body("type=ERROR#code=3|157|#;type=META#;"));
  EXPECT_EQ(server.Login(&record), 173);
  EXPECT_EQ(notices.Of(CMD_TOOL_START_LOGIN_ERROR, 3), (std::vector<int>{177, 1, 173}));
  EXPECT_EQ(centre->GetSetting("START_LOGIN_ERROR"), "1");
  gateway->Answer("LOGIN", GatewayAnswer::Body("", 503));
  EXPECT_EQ(server.Login(&record), 3);
  EXPECT_EQ(centre->GetSetting("LAST_LOGIN_ERROR"), "3");
  EXPECT_EQ(notices.Of(CMD_TOOL_START_LOGIN_ERROR).size(), 3u);
  centre->GetConnectionState()->SetOnlineState(1);
}

TEST_F(ServerTest, AutoLoginAndTheKeptTicket) {
  LogIn();
  C_KWServer server;
  // A configuration reply's session survives a failed login, not a later good one.
  gateway->Answer("SETCONFIGURATION", GatewayAnswer::Body(Meta(Item("session", "CONF-T"))));
  EXPECT_EQ(server.Req_SETCONF({"k"}, {"v"}), 0);
  EXPECT_NE(gateway->Requests("SETCONFIGURATION")[0].Field("TORVEX").find("keys|1|k|6|values|1|v"),
            std::string::npos);
  gateway->Answer("LOGIN", GatewayAnswer::Body("", 404));
  EXPECT_EQ(server.Login(nullptr), 15);
  EXPECT_EQ(C_KWServer::GetSessionTicket(), "CONF-T");
  gateway->Answer("LOGIN", GatewayAnswer::Body(Meta(Item("session", "L2"))));
  EXPECT_EQ(server.Login(nullptr), 0);
  gateway->Answer("LOGIN", GatewayAnswer::Body("", 404));
  EXPECT_EQ(server.Login(nullptr), 15);
  EXPECT_EQ(C_KWServer::GetSessionTicket(), "");

  // Switched on, a login renews the ticket and the next one uses it first.
  C_KWServer::SetAutoLogin(true);
  gateway->ClearRequests();
  gateway->Answer("LOGIN", GatewayAnswer::Body(Meta(Item("session", "L3"))));
  gateway->Answer("MKAUTOCONNECT", GatewayAnswer::Body(Meta(Item("hash", "AUTO-T"))));
  gateway->Answer("AUTOCONNECT", GatewayAnswer::Body(Meta(Item("session", "L4"))));
  EXPECT_EQ(server.Login(nullptr), 0);
  EXPECT_EQ(gateway->Count("MKAUTOCONNECT"), 1u);
  EXPECT_EQ(server.Login(nullptr), 0);
  EXPECT_EQ(gateway->Count("LOGIN"), 1u);
  const auto autos = gateway->Requests("AUTOCONNECT");
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_NE(autos[0].Field("TORVEX").find("4|hash|6|AUTO-T"), std::string::npos);
  EXPECT_EQ(C_KWServer::GetSessionTicket(), "L4");
  C_KWServer::SetAutoLogin(false);
}

TEST_F(ServerTest, TwoThreadsLoggingInAtOnceMakeOneExchange) {
  GatewayAnswer slow = GatewayAnswer::Body(Meta(Item("session", "ONE")));
  slow.delayMs = 300;  // long enough for the second thread to find the mutex taken
  gateway->Answer("LOGIN", slow);
  C_KWDataLoginInfo record("me", "pw");
  std::atomic<int> a{-1}, b{-1};
  std::thread first([&] { a = C_KWServer().Login(&record); });
  EXPECT_TRUE(nvtest::WaitFor([&] { return !gateway->Requests().empty(); }));
  std::thread second([&] { b = C_KWServer().Login(&record); });
  first.join();
  second.join();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(gateway->Count("LOGIN"), 1u);

  // The busy state's probe logs in again with the stored record.
  gateway->ClearRequests();
  centre->GetConnectionState()->SetOnlineState(3);
  EXPECT_EQ(centre->GetConnectionState()->CheckConnection(), 1);
  EXPECT_EQ(gateway->Count("LOGIN"), 1u);
}

// ---------------------------------------------------------------- file key and server time

TEST_F(ServerTest, TheFileKeyIsHeldOnlyWhenAReplyGaveIt) {
  C_KWServer server;
  uint8_t key[16];
  EXPECT_EQ(server.Req_GETCRYPTKEY(0), 21);  // no attempt used
  gateway->Answer("GETCRYPTKEY", GatewayAnswer::Body("xyz"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(server.Req_GETCRYPTKEY(1), 62);
  EXPECT_EQ(server.Req_GETCRYPTKEY(1), 62);  // used up: no request, and no empty key
  EXPECT_EQ(gateway->Count("GETCRYPTKEY"), 5u);
  EXPECT_FALSE(C_KWServer::GetFileKey(key));

  C_KWServer::ResetLoginState();
  gateway->ClearRequests();
  gateway->Answer("GETCRYPTKEY", {GatewayAnswer::Body("0123456789ABCDEF+123456789abcdef"),
                                  GatewayAnswer::Body("0123456789ABCDEFfedcba9876543210\r\n")});
  EXPECT_EQ(server.Req_GETCRYPTKEY(1), 62);
  EXPECT_EQ(server.Req_GETCRYPTKEY(2), 0);
  EXPECT_EQ(server.Req_GETCRYPTKEY(2), 0);
  EXPECT_EQ(gateway->Count("GETCRYPTKEY"), 2u);
  ASSERT_TRUE(C_KWServer::GetFileKey(key));
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(key), 16).toHex().toUpper(), "0123456789ABCDEFFEDCBA9876543210");

  // A file encrypted with it is what openssl decrypts with the same key.
  const std::string plain(1000, 'p');
  const QString dir = AgentInstallDir();
  ASSERT_TRUE(nvtest::WriteFile((dir + "plain").toStdString(), plain));
  C_KWToolCrypt crypt;
  ASSERT_TRUE(crypt.cryptFile(dir + "plain", dir + "enc", key, 16, 1, false, false));
  QProcess openssl;
  openssl.start("openssl", {"enc", "-d", "-des-ede", "-nopad", "-K", "0123456789ABCDEFFEDCBA9876543210"});
  ASSERT_TRUE(openssl.waitForStarted());
  QFile enc(dir + "enc");
  ASSERT_TRUE(enc.open(QIODevice::ReadOnly));
  openssl.write(enc.readAll().mid(12));
  openssl.closeWriteChannel();
  ASSERT_TRUE(openssl.waitForFinished(60000));
  EXPECT_EQ(openssl.readAllStandardOutput().left(1000).toStdString(), plain);
}

TEST_F(ServerTest, ServerTimeFollowsTheOffsetAndAsksOnDrift) {
  C_KWServer::SetServerTime(QDateTime::currentDateTime().addSecs(3600).toString("yyyy-MM-dd hh:mm:ss"));
  const qint64 ahead = QDateTime::currentDateTime().secsTo(C_KWServer::GetServerTime());
  EXPECT_GE(ahead, 3598);
  EXPECT_LE(ahead, 3601);

  // The tick count moved apart from the clock: the backup client is asked.
  struct Answerer : I_KWCommandReceive {
    C_KWCommandSwitch* s;
    std::atomic<int> asked{0};
    bool Receive(const I_KWCommand* m) override {
      if (m->GetCommandID() != CMD_SERVER_TIME_REQUEST) return true;
      ++asked;
      C_KWCommand answer(CMD_SERVER_TIME_ANSWER);
      answer.SetRequestID(m->GetRequestID());
      answer.SetSenderID(m->GetSenderID());
      answer.AddUShort(0);
      answer.AddString(QString("2031-05-06 07:08:09"));
      s->Send(&answer);
      return true;
    }
  } answerer;
  answerer.s = centre->GetCommandSwitch();
  answerer.s->AddReceiver(&answerer, 2);
  answerer.s->RegisterCommandID(CMD_SERVER_TIME_REQUEST, static_cast<I_KWCommandReceive*>(&answerer));
  const uint32_t tick = QString(centre->GetSetting("delta_server_tick")).toUInt();
  centre->SetSetting("delta_server_tick", QString::number(tick - 5000), 3);
  EXPECT_EQ(C_KWServer::GetServerTime(), QDateTime::fromString("2031-05-06 07:08:09", "yyyy-MM-dd hh:mm:ss"));
  EXPECT_EQ(answerer.asked, 1);
  answerer.s->RemoveReceiver(&answerer);
}

// ---------------------------------------------------------------- secrets

TEST_F(ServerTest, NoPasswordTicketOrKeyReachesALog) {
  LogCapture log;
  C_KWServer::SetAutoLogin(true);
  gateway->Answer("LOGIN", GatewayAnswer::Body(Meta(Item("session", "SESSION-SECRET"))));
  gateway->Answer("MKAUTOCONNECT", GatewayAnswer::Body(Meta(Item("hash", "AUTO-SECRET"))));
  gateway->Answer("AUTOCONNECT", GatewayAnswer::Body(Meta(Item("session", "SESSION-SECRET2"))));
  gateway->Answer("GETCRYPTKEY", GatewayAnswer::Body("0123456789ABCDEFfedcba9876543210"));
  gateway->Answer("CHUSERINFO", GatewayAnswer::Body(Meta(Item("updated", "1"))));
  gateway->Answer("CREATE_BACKUP_ACCOUNT", GatewayAnswer::Body("1"));
  gateway->Answer("SETCONFIGURATION", GatewayAnswer::Body(Meta(Item("session", "SESSION-SECRET3"))));
  C_KWDataLoginInfo record("me", "PASS-SECRET");
  C_KWServer server;
  EXPECT_EQ(server.Login(&record), 0);
  EXPECT_EQ(server.Login(nullptr), 0);  // by the auto-login ticket
  EXPECT_EQ(server.Req_GETCRYPTKEY(1), 0);
  EXPECT_EQ(server.Req_CHANGEPASSWORD("PASS-SECRET", "NEWPASS-SECRET"), 0);
  EXPECT_EQ(server.Req_MKBACKUPACCOUNT(&record), 0);
  EXPECT_EQ(server.Req_SETCONF({"k"}, {"v"}), 0);
  C_KWServer::SetCommandVersion(3, "LOGIN");
  gateway->Answer("LOGIN", GatewayAnswer::Body("1"));
  EXPECT_EQ(server.Req_NORMAL_LOGIN(&record), 0);
  C_KWServer::SetCommandVersion(0, "LOGIN");
  C_KWServer::SetAutoLogin(false);
  const QString all = log.All();
  EXPECT_TRUE(all.contains("password=****"));
  for (const char* secret : {"PASS-SECRET", "SESSION-SECRET", "AUTO-SECRET", "FEDCBA9876543210", "fedcba9876543210"})
    for (const QString& line : all.split('\n'))
      EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

}  // namespace
