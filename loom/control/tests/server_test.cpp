// The IPC server in this process, spoken to over real pumps with the
// protocol's exact texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/jsonette/Jsonette.h"
#include "helper/TestControlCore.h"
#include "loom/control/OperateRequest.h"
#include "loom/control/RemoteCommands.h"
#include "loom/control/RemoteDataPeerServer.h"
#include "loom/varbank/IDataPeer.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"

namespace {

// Creates the application at the first call and returns the same one afterwards. The arguments are
// static because QCoreApplication keeps referring to them, and the application is left alive until
// the process ends.
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "server_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// What the test's own pump ("client") receives: the notifications.
std::mutex g_mutex;
// Filled by ClientPump on the pump's thread and read by the tests, so it is touched under g_mutex
// while a pump runs.
std::vector<std::string> g_notes;

// The payload is taken by its size and not as a terminated string. The reply likewise leaves out
// the closing zero: sizeof gives 17 for this text, and 16 bytes are sent.
int ClientPump(KELIPCPump, int, const void* data, unsigned int size, KELIPCMessage message, void*) {
  {
    // The inner block releases the lock before the reply is set, so a test reading the notes does
    // not wait for that.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_notes.emplace_back(static_cast<const char*>(data), size);
  }
  static const char kTrue[] = "{\"Return\": true}";
  KELIPCMessageSetResponseData(message, kTrue, sizeof(kTrue) - 1);
  return 0;
}

// Set once the server logged that a custom data request came in.
std::atomic<bool> g_customSeen{false};

// Picks the request out of the server's log by its words, spelled as the server logs them. The
// spelling here has to follow that log line, or the test that waits for g_customSeen would run
// into its time limit.
void Watch(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (text.contains("recieves:") && text.contains("CustomData")) g_customSeen = true;
}

// Returns a copy, so the caller can look through it without the lock while further notifications
// arrive.
std::vector<std::string> Notes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_notes;
}

// Holds both ends of the conversation in one process: the server under test on channel 100 and a
// pump named "client" that sends requests and receives notifications. The library is bound once
// for the suite; the server, pump and peer are new for each test, so handles and subscriptions do
// not carry over.
class Server : public ::testing::Test {
 protected:
  // The registry value has to be written before Bind, which looks up the IPC library's path under
  // the key for family 100.
  static void SetUpTestSuite() {
    App();
    qInstallMessageHandler(Watch);
    plat::RegKey key;
    plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                         plat::kKeyAllAccess, key);
    std::string lib = std::string(NV_BIN_DIR) + "/libKELIPC.so";
    // The size counts the closing zero, as is usual for a registry string.
    key.SetValue("libKELIPC.so", plat::kRegSz, lib.c_str(), lib.size() + 1);
    ASSERT_EQ(DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr), 0);
  }

  void SetUp() override {
    // Cleared without the lock, which is possible because no client pump is running yet.
    g_notes.clear();
    peer_ = core_.CreateDataPeer();
    // The variable has to be referenced before it is written: a write to one that nobody has
    // referenced is refused, as the "@S:none" case below shows.
    peer_->Reference(VariableIdentifier("@S:x"));
    peer_->SetValue(VariableIdentifier("@S:x"), 5);
    server_ = new RemoteDataPeerServer(&core_);
    ASSERT_TRUE(server_->Start());
    ASSERT_EQ(KELIPCRunMessagePumpInThread(&pump_, "client", ClientPump, nullptr), 0);
    // A handle is the process id in decimal, a dot and eight hexadecimal digits, for example
    // "1234.0000002A" in process 1234. The server compares the id with the sending process, so it
    // must be this one's.
    handle_ = std::to_string(::getpid()) + ".0000002A";
  }

  // The server goes first, while the pump it may notify and the core it works on still exist. A
  // test that has deleted the server itself sets server_ to null, which delete accepts.
  void TearDown() override {
    delete server_;
    KELIPCStopMessagePumpInThread(pump_);
    core_.DeleteDataPeer(peer_);
  }

  // A request sent from the test's pump; the reply text.
  std::string Ask(const std::string& text) {
    // The message object receives the reply. Its bytes are copied into a string before the message
    // is deleted. A send that fails gives "send failed", which is not JSON and so cannot be
    // mistaken for a server's answer.
    KELIPCMessage m = nullptr;
    KELIPCCreateMessage(&m);
    std::string channel = RemoteDataPeerServer::GetIpcChannelName(100).toStdString();
    int rc = KELIPCSendMessageFromPump(pump_, channel.c_str(), 1, text.data(),
                                       static_cast<unsigned int>(text.size()), m);
    std::string reply = rc == 0 ? std::string(static_cast<const char*>(KELIPCMessageGetResponseData(m)),
                                              KELIPCMessageGetResponseDataSize(m))
                                : "send failed";
    KELIPCDeleteMessage(m);
    return reply;
  }

  // The parameters are pasted in as raw JSON, which lets a test pass malformed text on purpose.
  // Handle and action go between quotes unescaped.
  std::string Operate(const std::string& action, const std::string& parameters) {
    return Ask(R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": ")" + handle_ +
               R"(", "Action": ")" + action + R"(", "Parameters": )" + parameters + "}}");
  }

  std::string Create() {
    return Ask(R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": ")" + handle_ + "\"}}");
  }

  TestControlCore core_;
  IDataPeer* peer_ = nullptr;
  RemoteDataPeerServer* server_ = nullptr;
  KELIPCPump pump_ = nullptr;
  std::string handle_;
};

// The requests build on each other, so their order is part of the test: the same handle is
// accepted once and refused the second time, and the operations further down use the peer created
// here.
TEST_F(Server, RepliesByteForByte) {
  // Names process 1, which is not the process sending the request.
  std::string other = "1.0000002B";
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {"not json", R"({"Return": null, "Details": "Invalid json data."})"},
      {"[1]", R"({"Return": null, "Details": "Invalid json data."})"},
      {R"({"LoomApi": 1, "Data": {}})", R"({"Return": null, "Details": "Invalid LoomApi data."})"},
      {R"({"LoomApi": "CustomData"})", R"({"Return": null, "Details": "Invalid LoomApi data."})"},
      {R"({"LoomApi": "CustomData", "Data": []})", R"({"Return": null, "Details": "Invalid LoomApi data."})"},
      {R"({"LoomApi": "Nothing", "Data": {}})", R"({"Return": null})"},
      {R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": 7}})", R"({"Return": null})"},
      {R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": ")" + handle_ + "\"}}",
       R"({"Return": true})"},
      {R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": ")" + handle_ + "\"}}",
       R"({"Return": false})"},
      // Only the process whose id opens a handle may use it.
      {R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": ")" + other + "\"}}",
       R"({"Return": false})"},
      // The id is read as a decimal number, sign and leading zeros included.
      {R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": "+)" + handle_ + "\"}}",
       R"({"Return": true})"},
      {R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": "00)" + handle_ + "\"}}",
       R"({"Return": true})"},
      {R"({"LoomApi": "CreateRemoteDataPeer", "Data": {"Handle": "1)" + std::string(19, '0') +
           handle_ + "\"}}",
       R"({"Return": false})"},
  };
  // The case with a one and nineteen zeros before the process id is a number above 10^19 times
  // ten, too large for 64 bits. It must be refused and not wrapped round to some other id.
  for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.reply) << c.request;

  // These run in sequence on "@S:x", which starts at 5. It then holds a map, which cannot be
  // increased, then 0, and after one increase it reads as 1. The map comes back with "a" before
  // "b" although it was sent the other way round, because its keys are sorted. "getvalue" gives
  // null because action names are matched by case.
  struct Op {
    std::string action, parameters, reply;
  } ops[] = {
      {"GetValue", R"({"identifier": "@S:x", "defaultValue": null})", R"({"Return": 5})"},
      {"GetValue", R"({"identifier": "@S:none", "defaultValue": "d\u00e9\n"})",
       "{\"Return\": \"d\xc3\xa9\\n\"}"},
      {"GetValue", R"({"identifier": "@S:none"})", R"({"Return": null})"},
      {"getvalue", R"({"identifier": "@S:x"})", R"({"Return": null})"},
      {"SetValue", R"({"identifier": "@S:x", "value": {"b": [1, "\u0001"], "a": null}})",
       R"({"Return": true})"},
      {"GetValue", R"({"identifier": "@S:x", "defaultValue": null})",
       R"({"Return": {"a": null, "b": [1, "\u0001"]}})"},
      {"SetValue", R"({"identifier": "@S:none", "value": 1})", R"({"Return": false})"},
      {"IncreaseValue", R"({"identifier": "@S:x"})", R"({"Return": false})"},
      {"SetValue", R"({"identifier": "@S:x", "value": 0, "changeFlags": "NotifySelf|NotifySelf"})",
       R"({"Return": true})"},
      {"IncreaseValue", R"({"identifier": "@S:x"})", R"({"Return": true})"},
      {"GetValue", R"({"identifier": "@S:x", "defaultValue": null})", R"({"Return": 1})"},
      {"Subscribe", R"({"identifier": "@S:x"})", R"({"Return": true})"},
      {"Unsubscribe", R"({"identifier": ""})", R"({"Return": true})"},
  };
  for (const Op& op : ops)
    EXPECT_EQ(Operate(op.action, op.parameters), op.reply) << op.action << " " << op.parameters;
  EXPECT_EQ(Ask(R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": ")" + other +
                R"(", "Action": "GetValue", "Parameters": {"identifier": "@S:x"}}})"),
            R"({"Return": null})");

  std::string del = R"({"LoomApi": "DeleteRemoteDataPeer", "Data": {"Handle": ")" + handle_ + "\"}}";
  EXPECT_EQ(Ask(del), R"({"Return": true})");
  // A null handle gives null and not false: the request is malformed, whereas false is the answer
  // to a well-formed one that is turned down.
  EXPECT_EQ(Ask(R"({"LoomApi": "DeleteRemoteDataPeer", "Data": {"Handle": null}})"),
            R"({"Return": null})");
}

// The lines a request logs besides its own debug lines.
std::mutex g_warningsMutex;
std::vector<std::string> g_warnings;

// Debug lines are left out because requests log those in the ordinary course. The lock is needed
// since the server may log from a thread other than the test's.
void KeepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg) return;
  std::lock_guard<std::mutex> lock(g_warningsMutex);
  g_warnings.push_back(text.toStdString());
}

// Hands over the lines and leaves the list empty in one step under the lock, so each call returns
// what was logged since the one before.
std::vector<std::string> TakeWarnings() {
  std::lock_guard<std::mutex> lock(g_warningsMutex);
  return std::exchange(g_warnings, {});
}

// The client library's value read finds its peer again for as long as it
// lives, and never once it is deleted: the request is then refused, with the
// warnings of a handle without a peer.
TEST_F(Server, AValueReadNeverReachesADeletedPeer) {
  const std::string read = R"({"identifier": "@S:x", "defaultValue": "d"})";
  const std::string del =
      R"({"LoomApi": "DeleteRemoteDataPeer", "Data": {"Handle": ")" + handle_ + "\"}}";
  qInstallMessageHandler(KeepWarnings);
  // The second round creates the same handle again after its deletion, so a peer remembered from
  // the first round would show up as a wrong reply.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Create(), R"({"Return": true})");
    EXPECT_EQ(Operate("GetValue", read), R"({"Return": 5})");
    // Read twice, so that the second read meets a server that has already looked this handle up
    // once.
    EXPECT_EQ(Operate("GetValue", read), R"({"Return": 5})");
    // Throws away earlier lines, so the count below covers the deletion and the refused read.
    TakeWarnings();
    EXPECT_EQ(Ask(del), R"({"Return": true})");
    // The reply is null and not the default "d": a default stands in for a missing value, not for
    // a missing peer.
    EXPECT_EQ(Operate("GetValue", read), R"({"Return": null})");
    EXPECT_EQ(TakeWarnings().size(), 2u) << round;
  }
  // Puts back the handler that the suite installed, which other tests rely on.
  qInstallMessageHandler(Watch);
}

// The client library's value read gives the value as it is at each read, and
// the default it names at each read, whatever the reads before gave.
TEST_F(Server, EachValueReadGivesTheValueAndDefaultOfItsOwn) {
  ASSERT_EQ(Create(), R"({"Return": true})");
  // The sequence goes from "a" to "b" and back to "a", so a reply kept from an earlier read would
  // be noticed. "@S:none" is never written and gives whichever default the read names. The last
  // step stores an empty text, which is a value and so must win over the default "d1".
  struct Step {
    std::string set;  // the new value's JSON, or nothing
    std::string identifier, defaultText, reply;
  } steps[] = {
      {R"("a")", "@S:x", "d", R"({"Return": "a"})"},
      {"", "@S:x", "d", R"({"Return": "a"})"},
      {R"("b")", "@S:x", "d", R"({"Return": "b"})"},
      {R"("a")", "@S:x", "d", R"({"Return": "a"})"},
      {"", "@S:none", "d1", R"({"Return": "d1"})"},
      {"", "@S:none", "d2", R"({"Return": "d2"})"},
      {"", "@S:none", "", R"({"Return": ""})"},
      {"", "@S:none", "d1", R"({"Return": "d1"})"},
      {"7", "@S:x", "d1", R"({"Return": 7})"},
      {R"("café")", "@S:x", "d1", "{\"Return\": \"caf\xc3\xa9\"}"},
      {R"("cafe")", "@S:x", "d1", R"({"Return": "cafe"})"},
      {R"("")", "@S:x", "d1", R"({"Return": ""})"},
  };
  for (const Step& step : steps) {
    // An empty set leaves the variable as the step before left it; the empty text as a value is
    // written as two quotes.
    if (!step.set.empty()) {
      ASSERT_EQ(Operate("SetValue", R"({"identifier": "@S:x", "value": )" + step.set + "}"),
                R"({"Return": true})");
    }
    // Identifier and default are inserted without escaping, so the steps must not use quotes,
    // backslashes or control characters.
    const std::string read = R"({"identifier": ")" + step.identifier + R"(", "defaultValue": ")" +
                             step.defaultText + "\"}";
    EXPECT_EQ(Operate("GetValue", read), step.reply) << step.set << " " << read;
    // Repeated with nothing changed in between, as a second read may take another way to the same
    // reply.
    EXPECT_EQ(Operate("GetValue", read), step.reply) << step.set << " " << read << ", again";
  }
}

// The client library's own form of a request is read apart from the general
// reader; a blank before the text sends the same request through the general
// one. Both give the same reply and the same warnings, one after the other
// (so no action here whose second run differs from its first).
TEST_F(Server, TheClientsFormAndTheGeneralFormAgree) {
  ASSERT_EQ(Create(), R"({"Return": true})");
  const std::string other = "1.0000002B";
  // The list mixes texts in the client's exact form with ones that stray from it: escapes, a blank
  // before a comma, a repeated key, bytes that are not UTF-8, and numbers such as 01 that JSON
  // does not allow. Each is sent twice, so the increase near the end takes "@S:x" from 3 to 5,
  // answering true both times, before the last read.
  struct Case {
    std::string handle, action, parameters;
  } cases[] = {
      {handle_, "GetValue", R"({"identifier": "@S:x", "defaultValue": null})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": "d"})"},
      // The library's value read as it sends it, its texts free of escapes.
      {handle_, "GetValue", R"({"identifier": "@S:x", "defaultValue": "d"})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": ""})"},
      {handle_, "GetValue", R"({"identifier": "", "defaultValue": "d"})"},
      {handle_, "GetValue", "{\"identifier\": \"@S:n\xc3\xa9\", \"defaultValue\": \"\xff\"}"},
      {handle_, "GetValue", R"({"identifier": "@S:x", "defaultValue": "d\n"})"},
      {other, "GetValue", R"({"identifier": "@S:x", "defaultValue": "d"})"},
      {"", "GetValue", R"({"identifier": "@S:x", "defaultValue": "d"})"},
      {handle_, "GetValue",
       "{\"identifier\": \"@S:none\", \"defaultValue\": \"a\x01\xff\xc3\xa9\"}"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": -2})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": 12345678901})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": 1.5e3})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": false})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": 01})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "defaultValue": tru})"},
      {handle_, "GetValue", R"({"identifier": "@S:none", "identifier": "@S:x"})"},
      {handle_, "GetValue", R"({"identifier": "@S:\u0078", "defaultValue": 1})"},
      {handle_, "GetValue", R"({"identifier": "@S:x", "defaultValue": [1]})"},
      {handle_, "GetValue", R"({"identifier": "@S:x" , "defaultValue": 1})"},
      {handle_, "GetValue", R"({})"},
      {handle_, "getvalue", R"({"identifier": "@S:x"})"},
      {other, "GetValue", R"({"identifier": "@S:x", "defaultValue": 1})"},
      {"", "GetValue", R"({"identifier": "@S:x"})"},
      {handle_, "SetValue", R"({"identifier": "@S:x", "value": "t", "changeFlags": "NotifySelf"})"},
      {handle_, "SetValue", R"({"identifier": "@S:x", "value": 3})"},
      {handle_, "IncreaseValue", R"({"identifier": "@S:x"})"},
      {handle_, "GetValue", R"({"identifier": "@S:x", "defaultValue": null})"},
  };
  qInstallMessageHandler(KeepWarnings);
  size_t refused = 0;
  for (const Case& c : cases) {
    const std::string text = R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": ")" +
                             c.handle + R"(", "Action": ")" + c.action + R"(", "Parameters": )" +
                             c.parameters + "}}";
    // Empties the list first, so that the lines taken after each request belong to that request.
    TakeWarnings();
    const std::string own = Ask(text);
    const std::vector<std::string> ownWarnings = TakeWarnings();
    // The leading blank is the only difference between the two requests.
    const std::string general = Ask(" " + text);
    EXPECT_EQ(own, general) << text;
    EXPECT_EQ(ownWarnings, TakeWarnings()) << text;
    // Counts cases and not lines, so a refusal that logs two warnings still adds one.
    if (!ownWarnings.empty()) ++refused;
  }
  qInstallMessageHandler(Watch);
  // Also pins down the rest of the list: the cases with malformed or unusual parameters must log
  // nothing above debug level.
  EXPECT_EQ(refused, 5u);  // the unknown action and the four foreign handles
}

// The subscription belongs to the client's handle while the writes come from peer_, another peer,
// so the notifications have to travel through the server to the client pump.
TEST_F(Server, NotifiesInOrderWithTheProtocolsText) {
  ASSERT_EQ(Create(), R"({"Return": true})");
  ASSERT_EQ(Operate("Subscribe", R"({"identifier": "@S:x"})"), R"({"Return": true})");
  peer_->SetValue(VariableIdentifier("@S:x"), QString::fromUtf8("a\"b\\c\xc3\xa9"));
  peer_->SetValue(VariableIdentifier("@S:x"), QVariantList{1, QVariantMap{{"k", true}}});
  // Delivery happens on other threads, so the test waits for both notes before it looks at their
  // order.
  ASSERT_TRUE(nvtest::WaitFor([] { return Notes().size() == 2; }));
  std::string head = R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": ")" + handle_ +
                     R"(", "Action": "Notify", "Parameters": {"identifier": "@S:x", "value": )";
  // Quote and backslash are escaped while the accented letter stays as its two UTF-8 bytes. The
  // three closing braces end the parameters, the data and the message.
  EXPECT_EQ(Notes()[0], head + "\"a\\\"b\\\\c\xc3\xa9\"}}}");
  EXPECT_EQ(Notes()[1], head + R"([1, {"k": true}]}}})");

  // A deleted peer gets no more notifications.
  ASSERT_EQ(Ask(R"({"LoomApi": "DeleteRemoteDataPeer", "Data": {"Handle": ")" + handle_ + "\"}}"),
            R"({"Return": true})");
  // Written after the handle's deletion; if its subscription were still alive, this would arrive
  // as a third note.
  peer_->SetValue(VariableIdentifier("@S:x"), 9);
  ASSERT_EQ(Create(), R"({"Return": true})");  // a later request is handled after any notification
  EXPECT_EQ(Notes().size(), 2u);
}

TEST_F(Server, AvailabilityEventsFollowTheServer) {
  std::string base = "LoomAvailability_" + RemoteDataPeerServer::GetIpcChannelName(100).toStdString();
  plat::NamedEvent available, unavailable;
  // Open succeeds only if the event exists already, so this also shows that the running server has
  // created it.
  ASSERT_EQ(available.Open(base + "_Available"), plat::kSuccess);
  ASSERT_EQ(unavailable.Create(base + "_Unavailable", true, false), plat::kSuccess);
  // A wait of 0 returns at once and so reads the event's state without blocking.
  EXPECT_EQ(available.Wait(0), plat::kSuccess);
  EXPECT_EQ(unavailable.Wait(0), plat::kWaitTimeout);
  delete server_;
  // Keeps TearDown from deleting the server a second time.
  server_ = nullptr;
  EXPECT_EQ(available.Wait(0), plat::kWaitTimeout);
  EXPECT_FALSE(KELIPCIsMessagePumpRunning(
      RemoteDataPeerServer::GetIpcChannelName(100).toUtf8().constData()));
}

TEST_F(Server, DeletingTheServerWhileCustomDataWaitsForItsThreadDoesNotHang) {
  // The core's thread (this one) is busy deleting the server while a request
  // waits to be handed to it.
  QObject::connect(server_, &RemoteDataPeerServer::CustomIpcDataReceived,
                   [](QVariantHash, QString, QVariantList* r) { r->append(1); });
  std::atomic<bool> done{false};
  std::string reply;
  qInstallMessageHandler(Watch);
  // Ask blocks until a reply comes, so it needs a thread of its own while this one goes on to
  // delete the server.
  std::thread client([&] {
    reply = Ask(R"({"LoomApi": "CustomData", "Data": {}})");
    done = true;
  });
  // The server has the request; its hand-over waits for this thread.
  ASSERT_TRUE(nvtest::WaitFor([] { return g_customSeen.load(); }));
  delete server_;
  server_ = nullptr;
  // Joined before reply is read, since the string is written by that thread without a lock.
  client.join();
  // Either ending is accepted, depending on how far the request got. The receiver would have
  // appended 1, so an empty list means that it did not run.
  EXPECT_TRUE(reply == R"({"Return": []})" || reply == "send failed") << reply;
  QCoreApplication::processEvents();  // the queued hand-over finds no server

  // With the thread free, custom data reaches the receivers in order; without
  // receivers the list stays empty.
  server_ = new RemoteDataPeerServer(&core_);
  ASSERT_TRUE(server_->Start());
  // Sends from a second thread and runs this thread's event loop meanwhile. Calling Ask directly
  // would block the very thread that has to hand the custom data to the receivers.
  auto askWhileServing = [&](const std::string& text) {
    std::string answer;
    std::atomic<bool> answered{false};
    std::thread t([&] {
      answer = Ask(text);
      answered = true;
    });
    QDeadlineTimer deadline(60000);
    while (!answered && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!answered) {
      ADD_FAILURE() << "no answer to " << text;
      // Without this, the join below would wait for a send that nobody answers.
      KELIPCStopMessagePumpInThread(pump_);  // ends the send in flight
    }
    // After the join the answer can be read without a lock.
    t.join();
    return answer;
  };
  EXPECT_EQ(askWhileServing(R"({"LoomApi": "CustomData", "Data": {"a": 1}})"), R"({"Return": []})");
  QObject::connect(server_, &RemoteDataPeerServer::CustomIpcDataReceived,
                   [](QVariantHash d, QString s, QVariantList* r) { r->append(QVariantMap{{"d", d}, {"s", s}}); });
  QObject::connect(server_, &RemoteDataPeerServer::CustomIpcDataReceived,
                   [](QVariantHash, QString, QVariantList* r) { r->append("second"); });
  // The sender is the name given to the test's pump. The results follow the order in which the
  // receivers were connected.
  EXPECT_EQ(askWhileServing(R"({"LoomApi": "CustomData", "Data": {"q": [true]}})"),
            R"({"Return": [{"d": {"q": [true]}, "s": "client"}, "second"]})");
}

// Text replies are written apart from the JSON writer, byte for byte as it would.
TEST(ReplyText, TextsAreWrittenAsTheJsonWriterWritesThem) {
  // Covers a null string, escapes with a short form and without one, a zero character, surrogates
  // alone and in the wrong order, and a proper pair. The width case steps through U+007F, U+0080,
  // U+07FF, U+0800, U+20AC, U+D7FF, U+E000 and U+FFFF, where the UTF-8 length changes or the
  // surrogate range begins and ends.
  const QString texts[] = {
      QString(),
      QStringLiteral("plain"),
      QString::fromUtf8("caf\xc3\xa9 \"q\" back\\slash /"),
      QString::fromUtf8("\b\f\n\r\t\x01\x1f\x7f end"),
      QString(QChar(0)) + QStringLiteral("x"),
      QString(QChar(0xD800)) + QStringLiteral("lone"),
      QString::fromUtf8("\xf0\x9f\x98\x80\\"),
      // Each width of UTF-8 at its edges, written straight from UTF-16.
      QString::fromUtf8("\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"),
      QString(QChar(0xDC00)) + QString(QChar(0xD800)),
  };
  for (const QString& text : texts) {
    // Starts with some text to show that the function appends and leaves what is already there
    // alone.
    QByteArray written = "head";
    AppendJsonString(written, text);
    // The expected text comes from the general writer itself, so the two stay tied together and no
    // escape is spelled out here.
    EXPECT_EQ(written, "head" + Jsonette::QVariantToJson(text)) << text.toStdString();
  }
}

// NotifySelf is 1 and IgnoreOwnership is 2. Naming the first twice gives 1 | 1 = 1 and not 2, and
// both together give 3 even with blanks around them. A name in the wrong case adds nothing, and
// neither does an empty text.
TEST(ChangeFlags, NamesAreOredAndTrimmed) {
  struct Case {
    const char* text;
    int flags;
  } cases[] = {{"NotifySelf|NotifySelf", 1}, {" NotifySelf | IgnoreOwnership ", 3},
               {"IgnoreOwnership", 2},        {"NoChangeValueFlags", 0},
               {"notifyself", 0},             {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseChangeFlags(c.text), c.flags) << c.text;
}

}  // namespace
