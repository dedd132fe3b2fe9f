// LoomApi as a client program uses it: bound through the client's own
// resolver, talking to a second process that runs the IPC server over the
// data layer (loom_server_peer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/kelipc/KELIPC.h"
#include "loom/api/LoomApi.h"
#include "platform/Registry.h"

namespace {

// The helper programs are started from here: loom_server_peer as the server, kelipc_test_peer as a
// process foreign to the handles.
const std::string kTests = std::string(NV_BIN_DIR) + "/../tests";

// One callback call as it arrived. The number in which is the one its callback hands to Record, 0
// for CallbackA up to 4 for Holding, and the thread id lets a test tell the pump's thread from its
// own.
struct Call {
  int which;
  std::string identifier, value;
  std::thread::id thread;
};

// Guards the calls, the results and the two flags, which the pump threads and the test share.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Call> g_calls;
// A callback gets no context argument, so the callbacks that call the library find their peer
// here. A test sets it before it subscribes, hence before a notification can read it.
LoomApiHandle g_handle = nullptr;
std::vector<int> g_results;
// The handshake with Holding: the callback sets g_entered once it runs, the test sets g_open to
// let it go.
bool g_entered = false, g_open = false;

// Copies both texts, so a recorded call stays valid after the callback returns. Neither pointer
// may be null, as a std::string is built from each.
void Record(int which, const char* identifier, const char* value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back({which, identifier, value, std::this_thread::get_id()});
  g_changed.notify_all();
}
void CallbackA(const char* identifier, const char* value) { Record(0, identifier, value); }
void CallbackB(const char* identifier, const char* value) { Record(1, identifier, value); }
// Is not subscribed anywhere; it serves to unsubscribe a callback that watches nothing.
void Unused(const char*, const char*) {}

// Callbacks that call back into the library.
void Requesting(const char* identifier, const char* value) {
  // These three requests go out on the pump's thread, in the middle of a dispatch, and two of them
  // change the subscriptions of the peer being dispatched. They must neither deadlock nor disturb
  // the running call.
  int got = LoomApi_GetValueInt(g_handle, "@Test:int", -1);
  int sub = LoomApi_Subscribe(g_handle, "@Test:counter", CallbackA);
  int unsub = LoomApi_Unsubscribe(g_handle, CallbackA);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_results = {got, sub, unsub};
  }
  // Comes last, because the test waits for the call count and then reads g_results without the
  // lock. Recorded earlier, the call could wake the test before the results are stored.
  Record(2, identifier, value);
}
void DeletingItself(const char* identifier, const char* value) {
  // Runs on the thread of the very pump that the delete has to stop, so the library cannot wait
  // here for that pump to end.
  int deleted = LoomApi_DeleteDataPeer(g_handle);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_results = {deleted};
  }
  Record(3, identifier, value);
}
// Keeps the pump's thread inside a callback until the test opens the gate, for 60 seconds at the
// longest. The wait gives the mutex up, so the test can take it to set g_open.
void Holding(const char* identifier, const char* value) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_entered = true;
  g_changed.notify_all();
  g_changed.wait_for(lock, std::chrono::seconds(60), [] { return g_open; });
  // Record locks the same mutex, which is not recursive, so it has to be free by then.
  lock.unlock();
  Record(4, identifier, value);
}

size_t CallCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls.size();
}

// Waits for a total, not for new calls: the count runs on from the start of the test, so a test
// that has seen 10 calls waits for 11 to get one more. The lock is taken anew at each poll, which
// lets callbacks record in between.
bool WaitForCalls(size_t n) { return nvtest::WaitFor([n] { return CallCount() >= n; }); }

// Takes over a text the library allocated: copies it and gives it back through the library's own
// delete function. A null pointer becomes "<null>", so an expected empty text does not match a
// null result.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  LoomApi_DeleteValueString(text);
  return s;
}

// Builds the handle's form in the protocol: the process id, a dot and the low 32 bits as eight
// upper-case hex digits. Handle 0x2A in process 1234 gives "1234.0000002A".
std::string HandleText(LoomApiHandle h) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d.%08X", static_cast<int>(::getpid()),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  return text;
}

// Binds the library once for the suite but gives a test its own server process, so values changed
// by one test are back at their start in the next.
class Remote : public ::testing::Test {
 protected:
  // Each case has a root folder of its own (and the server process reads
  // this registry), so the paths are written again for every case.
  static void SeedDelayLoadPaths() {
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                   plat::kKeyAllAccess, key),
              plat::kSuccess);
    for (std::string lib : {"libLoomApi.so", "libKELIPC.so"}) {
      std::string path = std::string(NV_BIN_DIR) + "/" + lib;
      // The size counts the terminating zero, which is stored with the path.
      key.SetValue(lib, plat::kRegSz, path.c_str(), path.size() + 1);
    }
  }

  static void SetUpTestSuite() {
    // The order matters: the library paths have to be in the registry before the bind, and the
    // bind has to succeed before Initialize, the first export called through it.
    SeedDelayLoadPaths();
    ASSERT_EQ(DelayLoadResolver::Bind(100, LoomApi_DelayLoadStubGeneric, nullptr), 0);
    ASSERT_EQ(LoomApi_Initialize(100), 0);
  }

  void SetUp() override {
    SeedDelayLoadPaths();
    std::lock_guard<std::mutex> lock(g_mutex);
    // These globals outlive a test, while the tests compare absolute counts and flags.
    g_calls.clear();
    g_results.clear();
    g_entered = g_open = false;
  }

  void TearDown() override {
    // A test that stopped the server itself has left an empty process object behind, so it is not
    // stopped twice. After a failed assertion this still ends the server.
    if (server_.IsValid()) StopServer();
  }

  void StartServer() {
    // The new folder ensures that the file cannot be left over from an earlier server; its
    // appearance is the sign to go on.
    std::string ready = nvtest::MakeTempDir("server") + "/ready";
    server_ = nvtest::StartProgram(kTests + "/loom_server_peer", {ready});
    ASSERT_TRUE(nvtest::WaitForFile(ready));
  }

  // Ends the server through the protocol, by increasing a value it watches for, and checks that it
  // exits with code 0 within 20 seconds. It uses a peer of its own, so it does not depend on those
  // of the test.
  void StopServer() {
    LoomApiHandle h = LoomApi_CreateDataPeer(nullptr, 0, -1);
    EXPECT_EQ(LoomApi_IncreaseValue(h, "@Test:quit"), 1);
    // The server may be ending already, so this result is not checked.
    LoomApi_DeleteDataPeer(h);
    int code = -1;
    EXPECT_EQ(server_.Wait(20000, &code), plat::kSuccess);
    EXPECT_EQ(code, 0);
    server_ = plat::Process();
  }

  plat::Process server_;
};

TEST_F(Remote, AvailabilityWaitsForTheServer) {
  EXPECT_EQ(LoomApi_Availability_IsLoomAvailable(-1, 0), 0);
  EXPECT_EQ(LoomApi_CreateDataPeer(nullptr, 0, -1), nullptr);
  int available = -1;
  // The wait begins with no server there, so the result 1 shows that a server's arrival ends it
  // before the 120 seconds are over. The variable is read after the join and needs no lock.
  std::thread waiter([&] { available = LoomApi_Availability_IsLoomAvailable(-1, 120000); });
  StartServer();
  waiter.join();
  EXPECT_EQ(available, 1);
  EXPECT_EQ(LoomApi_Availability_Subscribe(-1, nullptr), 0);
  EXPECT_EQ(LoomApi_Availability_Unsubscribe(nullptr), 0);
  // Another channel is another server.
  LoomApi_SetIpcChannelId(7);
  EXPECT_EQ(LoomApi_Availability_IsLoomAvailable(-1, 0), 0);
  EXPECT_EQ(LoomApi_CreateDataPeer(nullptr, 0, -1), nullptr);
  // The channel is a setting of the whole library. StopServer below creates a peer, which must
  // reach the server on channel 100 again.
  LoomApi_SetIpcChannelId(100);
  StopServer();
  // Polled, so a short delay after the server's exit does not fail the test.
  EXPECT_TRUE(nvtest::WaitFor([] { return LoomApi_Availability_IsLoomAvailable(-1, 0) == 0; }));
}

TEST_F(Remote, ValuesOfEveryTypeReadAndWrite) {
  StartServer();
  LoomApiHandle h = LoomApi_CreateDataPeer(nullptr, 300, -1);
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* identifier;
    // What the typed getters give for one value. As an int, the leading digits count, so 3.5 gives
    // 3 and a string, list or bool gives 0; the default 17 shows up for null values. As a bool, 2
    // means that the value is not a bool.
    int type, asInt, asBool;
    // A string comes back decoded from GetValueString and as JSON text, with quotes and escapes,
    // from GetValueObject. For values of other types both give the JSON text, apart from the
    // default of a null one.
    std::string asString, asObject;
  } cases[] = {
      {"@Test:int", 2, 5, 2, "5", "5"},
      {"@Test:neg", 0, -5, 2, "-5", "-5"},
      {"@Test:double", 2, 3, 2, "3.5", "3.5"},
      {"@Test:string", 0, 0, 2, "caf\xc3\xa9 \"q\"\t\x01", "\"caf\xc3\xa9 \\\"q\\\"\\t\\u0001\""},
      {"@Test:bool", 3, 0, 1, "true", "true"},
      // The data layer answers an invalid value with the default.
      {"@Test:null", 0, 17, 2, "dflt", "null"},
      {"@Test:list", 0, 0, 2, "[1, \"a\"]", "[1, \"a\"]"},
      {"@Test:map", 0, 0, 2, R"({"k": "v", "n": {"x": 1}})", R"({"k": "v", "n": {"x": 1}})"},
      {"@Test:missing", 0, 17, 2, "dflt", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(LoomApi_GetValueType(h, c.identifier), c.type);
    EXPECT_EQ(LoomApi_GetValueInt(h, c.identifier, 17), c.asInt);
    EXPECT_EQ(LoomApi_GetValueBool(h, c.identifier), c.asBool);
    EXPECT_EQ(Take(LoomApi_GetValueString(h, c.identifier, "dflt")), c.asString);
    EXPECT_EQ(Take(LoomApi_GetValueObject(h, c.identifier, nullptr)), c.asObject);
  }
  EXPECT_EQ(Take(LoomApi_GetValueObject(h, "@Test:missing", "{\"d\": 1}")), "{\"d\": 1}");
  // A null default counts as empty text: the result is an allocated empty string, not a null
  // pointer.
  EXPECT_EQ(Take(LoomApi_GetValueString(h, "@Test:missing", nullptr)), "");

  EXPECT_EQ(LoomApi_SetValueInt(h, "@Test:int", -9), 1);
  EXPECT_EQ(LoomApi_GetValueInt(h, "@Test:int", 0), -9);
  // Tab, quotes, slash and backslash must survive the encoding on the way out and the decoding on
  // the way back.
  EXPECT_EQ(LoomApi_SetValueString(h, "@Test:string", "tab\there \"q\" /\\"), 1);
  EXPECT_EQ(Take(LoomApi_GetValueString(h, "@Test:string", nullptr)), "tab\there \"q\" /\\");
  EXPECT_EQ(LoomApi_SetValueObject(h, "@Test:map", "{\"z\": [true, null], \"a\": \"x\"}"), 1);
  // The keys were sent as z, a and come back as a, z: the server keeps the parsed value and writes
  // its text anew, so the sent text is not returned as it was.
  EXPECT_EQ(Take(LoomApi_GetValueObject(h, "@Test:map", nullptr)), "{\"a\": \"x\", \"z\": [true, null]}");
  EXPECT_EQ(LoomApi_SetValueObject(h, "@Test:bool", "false"), 1);
  EXPECT_EQ(LoomApi_GetValueBool(h, "@Test:bool"), 0);
  EXPECT_EQ(LoomApi_IncreaseValue(h, "@Test:counter"), 1);
  EXPECT_EQ(LoomApi_IncreaseValue(h, "@Test:counter"), 1);
  EXPECT_EQ(LoomApi_GetValueInt(h, "@Test:counter", 0), 2);
  // Neither increasing nor setting creates a value that the server does not have.
  EXPECT_EQ(LoomApi_IncreaseValue(h, "@Test:missing"), 0);
  EXPECT_EQ(LoomApi_SetValueInt(h, "@Test:missing", 1), 0);

  EXPECT_EQ(Take(LoomApi_SendCustomData(h, "{\"q\": [1, \"x\"]}")),
            R"([{"data": {"q": [1, "x"]}, "sender": ""}, "second"])");

  // A handle that was never given out, or no longer lives, gives the failure values.
  for (LoomApiHandle bad : {static_cast<LoomApiHandle>(nullptr), reinterpret_cast<LoomApiHandle>(0x777)}) {
    EXPECT_EQ(LoomApi_GetValueType(bad, "@Test:int"), -1);
    // A bad handle gives 0 and not the default 3. The default stands in for a null value of a live
    // peer, not for a failed call.
    EXPECT_EQ(LoomApi_GetValueInt(bad, "@Test:int", 3), 0);
    EXPECT_EQ(LoomApi_GetValueBool(bad, "@Test:int"), 2);
    EXPECT_EQ(LoomApi_GetValueString(bad, "@Test:int", "x"), nullptr);
    EXPECT_EQ(LoomApi_GetValueObject(bad, "@Test:int", "x"), nullptr);
    EXPECT_EQ(LoomApi_SendCustomData(bad, "{}"), nullptr);
    EXPECT_EQ(LoomApi_IncreaseValue(bad, "@Test:int"), 0);
    EXPECT_EQ(LoomApi_Subscribe(bad, "@Test:int", CallbackA), 0);
    EXPECT_EQ(LoomApi_DeleteDataPeer(bad), 0);
  }
  EXPECT_EQ(LoomApi_DeleteDataPeer(h), 1);
  EXPECT_EQ(LoomApi_DeleteDataPeer(h), 0);
  EXPECT_EQ(LoomApi_GetValueString(h, "@Test:int", nullptr), nullptr);
}

TEST_F(Remote, NotificationsReachBothCallbacksInOrderOnThePumpThread) {
  StartServer();
  // This peer has a channel and thus a pump to receive notifications on; the writer below has none
  // and just sends.
  LoomApiHandle h = LoomApi_CreateDataPeer("client-A", 0, -1);
  LoomApiHandle writer = LoomApi_CreateDataPeer(nullptr, 0, -1);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(LoomApi_Subscribe(h, "@Test:watched", CallbackA), 1);
  ASSERT_EQ(LoomApi_Subscribe(h, "@Test:watched", CallbackB), 1);
  for (int v = 1; v <= 3; ++v) ASSERT_EQ(LoomApi_SetValueInt(writer, "@Test:watched", v), 1);
  ASSERT_EQ(LoomApi_SetValueString(writer, "@Test:watched", "a\"b"), 1);
  ASSERT_EQ(LoomApi_SetValueObject(writer, "@Test:watched", R"({"k": {"x": [1, "}"]}})"), 1);
  // Five values for two callbacks make ten calls.
  ASSERT_TRUE(WaitForCalls(10));
  // The peer keeps the callbacks of an identifier in a std::set, so they are called in the order
  // of std::less on their addresses and not in the order of subscription. The test works out which
  // one comes first.
  int first = std::less<LoomApiSubscribeCallback>()(CallbackA, CallbackB) ? 0 : 1;
  const std::string values[] = {"1", "2", "3", "\"a\\\"b\"", R"({"k": {"x": [1, "}"]}})"};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < 10; ++i) {
      // The calls come in pairs, one pair for a value: call 5 is the second callback's call for
      // values[2], "3".
      EXPECT_EQ(g_calls[i].which, i % 2 == 0 ? first : 1 - first);
      EXPECT_EQ(g_calls[i].identifier, "@Test:watched");
      EXPECT_EQ(g_calls[i].value, values[i / 2]);
      EXPECT_EQ(g_calls[i].thread, g_calls[0].thread);
    }
    EXPECT_NE(g_calls[0].thread, std::this_thread::get_id());
  }
  // Dropping one of two callbacks, or one that watches nothing, asks nothing of the server.
  EXPECT_EQ(LoomApi_Unsubscribe(h, CallbackA), 1);
  EXPECT_EQ(LoomApi_Unsubscribe(h, Unused), 1);
  ASSERT_EQ(LoomApi_SetValueInt(writer, "@Test:watched", 4), 1);
  ASSERT_TRUE(WaitForCalls(11));
  EXPECT_EQ(g_calls[10].which, 1);
  EXPECT_EQ(g_calls[10].value, "4");
  EXPECT_EQ(LoomApi_Unsubscribe(h, CallbackB), 1);

  // Another process cannot use this process's handle.
  std::string reply = nvtest::MakeTempDir("foreign") + "/reply";
  // Rebuilds the channel name of the caller's own session: the session is the user id unless
  // PLAT_SESSION_ID names another.
  std::string channel = "KEL_LOOM.100." + std::to_string(::getuid());
  if (const char* session = std::getenv("PLAT_SESSION_ID")) channel = std::string("KEL_LOOM.100.") + session;
  std::string operate = R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": ")" +
                        HandleText(h) +
                        R"(", "Action": "GetValue", "Parameters": {"identifier": "@Test:int"}}})";
  EXPECT_EQ(nvtest::RunProgram(kTests + "/kelipc_test_peer", {"send", channel, operate, reply}), 0);
  // The handle's text is right and the value exists, yet the server gives null, since the request
  // comes from a process that does not own the peer.
  EXPECT_EQ(nvtest::ReadFile(reply), R"({"Return": null})");
  std::string del = R"({"LoomApi": "DeleteRemoteDataPeer", "Data": {"Handle": ")" + HandleText(h) + "\"}}";
  EXPECT_EQ(nvtest::RunProgram(kTests + "/kelipc_test_peer", {"send", channel, del, reply}), 0);
  EXPECT_EQ(nvtest::ReadFile(reply), R"({"Return": false})");

  // Unsubscribed and deleted: the set values reach nobody.
  ASSERT_EQ(LoomApi_SetValueInt(writer, "@Test:watched", 5), 1);
  // Reading through h still works, so the foreign delete request above had no effect.
  EXPECT_EQ(LoomApi_GetValueInt(h, "@Test:watched", 0), 5);
  EXPECT_EQ(LoomApi_DeleteDataPeer(h), 1);
  // Checked once, without polling: outside a callback, the delete returns after the pump has
  // stopped.
  EXPECT_FALSE(KELIPCIsMessagePumpRunning("client-A"));
  EXPECT_EQ(CallCount(), 11u);
  EXPECT_EQ(LoomApi_DeleteDataPeer(writer), 1);
}

TEST_F(Remote, CallbacksMayCallAnyExportAndDeleteTheirPeer) {
  StartServer();
  LoomApiHandle writer = LoomApi_CreateDataPeer(nullptr, 0, -1);

  // Requests from a callback.
  g_handle = LoomApi_CreateDataPeer("client-R", 0, -1);
  ASSERT_EQ(LoomApi_Subscribe(g_handle, "@Test:watched", Requesting), 1);
  ASSERT_EQ(LoomApi_SetValueInt(writer, "@Test:watched", 11), 1);
  ASSERT_TRUE(WaitForCalls(1));
  // The read gave the value 5 of the fresh server, and both subscription calls succeeded.
  EXPECT_EQ(g_results, (std::vector<int>{5, 1, 1}));
  EXPECT_EQ(LoomApi_DeleteDataPeer(g_handle), 1);

  // A callback that deletes its own peer: the peer goes once the callback returns.
  g_handle = LoomApi_CreateDataPeer("client-D", 0, -1);
  ASSERT_EQ(LoomApi_Subscribe(g_handle, "@Test:watched", DeletingItself), 1);
  ASSERT_EQ(LoomApi_SetValueInt(writer, "@Test:watched", 12), 1);
  ASSERT_TRUE(WaitForCalls(2));
  EXPECT_EQ(g_results, (std::vector<int>{1}));
  // The handle is dead at once, even if the callback has not returned yet.
  EXPECT_EQ(LoomApi_GetValueType(g_handle, "@Test:int"), -1);
  // Polled, because the pump can end only after the callback returns, and Record wakes this thread
  // shortly before that.
  EXPECT_TRUE(nvtest::WaitFor([] { return !KELIPCIsMessagePumpRunning("client-D"); }));

  // A peer deleted by another thread while its callback runs.
  g_handle = LoomApi_CreateDataPeer("client-H", 0, -1);
  ASSERT_EQ(LoomApi_Subscribe(g_handle, "@Test:watched", Holding), 1);
  ASSERT_EQ(LoomApi_SetValueInt(writer, "@Test:watched", 13), 1);
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    // Makes sure that the callback is running before the delete starts.
    ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(60), [] { return g_entered; }));
  }
  int deleted = -1;
  // The delete waits for the running callback, which waits for g_open. Called on this thread, it
  // would hold up the very step that opens the gate.
  std::thread deleter([&] { deleted = LoomApi_DeleteDataPeer(g_handle); });
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open = true;
  }
  g_changed.notify_all();
  deleter.join();
  EXPECT_EQ(deleted, 1);
  // The third call is recorded before the delete returns, which shows that the delete let the
  // callback finish.
  EXPECT_EQ(CallCount(), 3u);
  EXPECT_FALSE(KELIPCIsMessagePumpRunning("client-H"));
  LoomApi_DeleteDataPeer(writer);
}

TEST_F(Remote, WithoutAServerRequestsGiveEmptyReplies) {
  StartServer();
  LoomApiHandle h = LoomApi_CreateDataPeer(nullptr, 0, -1);
  ASSERT_NE(h, nullptr);
  StopServer();
  EXPECT_EQ(LoomApi_GetValueType(h, "@Test:int"), -1);
  EXPECT_EQ(LoomApi_GetValueBool(h, "@Test:int"), 2);
  EXPECT_EQ(LoomApi_GetValueInt(h, "@Test:int", 4), 0);
  // With a live handle but no reply the texts are empty, not null; null is the answer to a bad
  // handle.
  EXPECT_EQ(Take(LoomApi_GetValueString(h, "@Test:int", "d")), "");
  EXPECT_EQ(Take(LoomApi_GetValueObject(h, "@Test:int", nullptr)), "");
  EXPECT_EQ(Take(LoomApi_SendCustomData(h, "{}")), "");
  EXPECT_EQ(LoomApi_IncreaseValue(h, "@Test:int"), 0);
  // The delete request cannot be sent: the peer stays.
  EXPECT_EQ(LoomApi_DeleteDataPeer(h), 0);
  // An empty text instead of "<null>" shows that the handle still lives.
  EXPECT_EQ(Take(LoomApi_SendCustomData(h, "{}")), "");
}

TEST_F(Remote, JsonStringHelpers) {
  EXPECT_EQ(Take(LoomApi_StringToJson("a\tb")), "\"a\\tb\"");
  EXPECT_EQ(Take(LoomApi_JsonToString("\"x\\u20ac\"")), "x\x20\xac");
  EXPECT_EQ(LoomApi_StringToJson(nullptr), nullptr);
  EXPECT_EQ(LoomApi_JsonToString(nullptr), nullptr);
}

}  // namespace
