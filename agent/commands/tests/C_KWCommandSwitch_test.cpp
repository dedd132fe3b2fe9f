#include "agent/commands/C_KWCommandSwitch.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>

#include "TestSupport.h"
#include "agent/commands/tests/CommandTestSupport.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/VersionTag.h"

using namespace cmdtest;

namespace {

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { VersionTag::SetDefault(11, 0); }
  ErrorLog errors;
  Journal journal;
  C_KWCommandSwitch sw;
  Flusher flusher{sw};
};

bool SendId(C_KWCommandSwitch& sw, uint32_t id, uint64_t sender = 0, uint64_t connectId = 0) {
  C_KWCommand m(id);
  m.SetSenderID(sender);
  m.SetConnectID(connectId);
  return sw.Send(&m);
}

TEST_F(SwitchTest, ReceiversInPriorityOrderOnTheDispatchThread) {
  RecordingReceiver late2(journal, "late2"), early2(journal, "early2"), first0(journal, "first0"),
      stopper(journal, "stopper", false), after(journal, "after");
  ASSERT_TRUE(sw.AddReceiver(&early2, 2));
  ASSERT_TRUE(sw.AddReceiver(&late2, 2));
  ASSERT_TRUE(sw.AddReceiver(&first0, 0));
  // Equal priorities are served in the order they registered the id, whatever the
  // order in which they were added as receivers.
  ASSERT_TRUE(sw.RegisterCommandID(100, static_cast<I_KWCommandReceive*>(&early2)));
  ASSERT_TRUE(sw.RegisterCommandID(100, static_cast<I_KWCommandReceive*>(&late2)));
  ASSERT_TRUE(sw.RegisterCommandID(100, static_cast<I_KWCommandReceive*>(&first0)));
  EXPECT_TRUE(
      sw.RegisterCommandID(100, static_cast<I_KWCommandReceive*>(&first0)));  // no duplicate

  // A receiver that answers false ends the delivery.
  ASSERT_TRUE(sw.AddReceiver(&stopper, 0));
  ASSERT_TRUE(sw.AddReceiver(&after, 2));
  sw.RegisterCommandID(200, static_cast<I_KWCommandReceive*>(&after));
  sw.RegisterCommandID(200, static_cast<I_KWCommandReceive*>(&stopper));

  EXPECT_TRUE(SendId(sw, 100));
  EXPECT_TRUE(SendId(sw, 200));
  ASSERT_TRUE(flusher.Flush());
  EXPECT_EQ(journal.Names(100), (std::vector<std::string>{"first0", "early2", "late2"}));
  EXPECT_EQ(journal.Names(200), (std::vector<std::string>{"stopper"}));
  for (const Delivery& d : journal.Entries()) EXPECT_NE(d.thread, std::this_thread::get_id());

  // A second AddReceiver keeps the first priority.
  EXPECT_FALSE(sw.AddReceiver(&late2, 0));
  EXPECT_TRUE(SendId(sw, 100));
  ASSERT_TRUE(flusher.Flush());
  EXPECT_EQ(journal.Names(100).back(), "late2");

  // A removed receiver is never called again, and unknown receivers cannot register.
  EXPECT_TRUE(sw.RemoveReceiver(&first0));
  EXPECT_FALSE(sw.RemoveReceiver(&first0));
  EXPECT_FALSE(sw.RegisterCommandID(100, static_cast<I_KWCommandReceive*>(&first0)));
  SendId(sw, 100);
  ASSERT_TRUE(flusher.Flush());
  EXPECT_EQ(journal.Names(100).size(), 8u);
}

TEST_F(SwitchTest, ManySendersKeepEachSendersOrder) {
  std::mutex mutex;
  std::map<uint64_t, std::vector<int32_t>> seen;
  RecordingReceiver counter(journal, "counter");
  counter.onReceive = [&](const I_KWCommand* m) {
    int32_t seq = 0;
    m->GetLong32(0, seq);
    std::lock_guard<std::mutex> lock(mutex);
    seen[m->GetRequestID()].push_back(seq);
  };
  sw.AddReceiver(&counter, 2);
  sw.RegisterCommandID(300, static_cast<I_KWCommandReceive*>(&counter));
  std::vector<std::thread> threads;
  for (uint64_t t = 1; t <= 4; ++t)
    threads.emplace_back([&, t] {
      C_KWCommand m(300);  // reused: the switch keeps its own copy
      m.SetRequestID(t);
      for (int32_t i = 0; i < 2000; ++i) {
        m.Reset(300);
        m.AddLong32(i);
        sw.Send(&m);
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(flusher.Flush());
  ASSERT_EQ(seen.size(), 4u);
  for (auto& [t, list] : seen) {
    ASSERT_EQ(list.size(), 2000u) << t;
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << t;
  }
}

TEST_F(SwitchTest, NoReceiverAnswerGoesOnlyToTheWaitingReceiver) {
  RecordingReceiver waiter(journal, "waiter"), other(journal, "other");
  sw.AddReceiver(&waiter, 0);
  sw.AddReceiver(&other, 0);
  sw.RegisterCommandID(CMD_NO_RECEIVER, static_cast<I_KWCommandReceive*>(&other));
  sw.RegisterCommandID(CMD_NO_RECEIVER, static_cast<I_KWCommandReceive*>(&waiter));
  const uint64_t waiterId = KWIdentityOf(&waiter);

  SendId(sw, 400, 0);         // nobody waits: no answer
  SendId(sw, 401, waiterId);  // the waiter waits: it alone hears that nobody took it
  SendId(sw, 402, 12345);     // a sender that registered nothing: answer dropped
  // The settings ids stay local and never produce a 10250.
  SendId(sw, CMD_LOCAL_SETTING_KEYS, waiterId);
  SendId(sw, CMD_SETTINGS_FROM_CLIENT, waiterId);
  ASSERT_TRUE(flusher.Flush());
  auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].receiver, "waiter");
  EXPECT_EQ(entries[0].id, CMD_NO_RECEIVER);
  EXPECT_EQ(entries[0].sender, waiterId);
}

TEST_F(SwitchTest, ConnectionsGetRegisteredIdsButNeverTheSettingsIds) {
  FakeConnect ready, notReady(KW_CONNECT_CONNECTED), origin;
  ASSERT_TRUE(sw.AddConnect(&ready));
  ASSERT_TRUE(sw.AddConnect(&notReady));
  ASSERT_TRUE(sw.AddConnect(&origin));
  EXPECT_FALSE(sw.AddConnect(&ready));
  for (FakeConnect* c : {&ready, &notReady, &origin})
    sw.RegisterCommandIDs({500, CMD_LOCAL_SETTING_KEYS, CMD_SETTINGS_FROM_CLIENT, 501}, c);
  RecordingReceiver waiter(journal, "waiter");
  sw.AddReceiver(&waiter, 0);
  sw.RegisterCommandID(CMD_NO_RECEIVER, static_cast<I_KWCommandReceive*>(&waiter));
  const uint64_t waiterId = KWIdentityOf(&waiter);
  ready.Clear();
  notReady.Clear();
  origin.Clear();

  SendId(sw, 500, waiterId);
  SendId(sw, CMD_LOCAL_SETTING_KEYS);
  SendId(sw, CMD_SETTINGS_FROM_CLIENT);
  // Came from `origin`: not sent back there, still delivered to `ready`.
  SendId(sw, 501, waiterId, KWIdentityOf(&origin));
  ASSERT_TRUE(flusher.Flush());
  EXPECT_EQ(ready.SentIds(), (std::vector<uint32_t>{500, 501}));
  EXPECT_EQ(origin.SentIds(), (std::vector<uint32_t>{500}));
  EXPECT_TRUE(notReady.SentIds().empty());
  EXPECT_TRUE(journal.Entries().empty());  // delivered: no 10250
}

TEST_F(SwitchTest, PassedOverConnectionsCountAsDeliveredAndFailedSendsDoNot) {
  FakeConnect origin, connecting(KW_CONNECT_CONNECTED), failing;
  sw.AddConnect(&origin);
  sw.AddConnect(&connecting);
  sw.AddConnect(&failing);
  sw.RegisterCommandID(600, &origin);
  sw.RegisterCommandID(601, &connecting);
  sw.RegisterCommandID(602, &failing);
  failing.SetSendResult(false);
  RecordingReceiver waiter(journal, "waiter");
  sw.AddReceiver(&waiter, 0);
  sw.RegisterCommandID(CMD_NO_RECEIVER, static_cast<I_KWCommandReceive*>(&waiter));
  const uint64_t waiterId = KWIdentityOf(&waiter);

  SendId(sw, 600, waiterId, KWIdentityOf(&origin));
  SendId(sw, 601, waiterId);
  SendId(sw, 602, waiterId);
  ASSERT_TRUE(flusher.Flush());
  auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, CMD_NO_RECEIVER);
}

TEST_F(SwitchTest, IdAnnouncements) {
  RecordingReceiver a(journal, "a"), b(journal, "b");
  sw.AddReceiver(&a, 2);
  sw.AddReceiver(&b, 2);
  FakeConnect ready, waiting(KW_CONNECT_CONNECTED);

  // No connection listed: nothing to announce to.
  sw.RegisterCommandID(700, static_cast<I_KWCommandReceive*>(&a));
  sw.AddConnect(&ready);
  sw.AddConnect(&waiting);
  // The first local receiver of an id is announced to ready connections only once.
  sw.RegisterCommandID(701, static_cast<I_KWCommandReceive*>(&a));
  sw.RegisterCommandID(701, static_cast<I_KWCommandReceive*>(&b));
  EXPECT_EQ(ready.IdLists(), (std::vector<std::vector<uint32_t>>{{701}}));
  EXPECT_TRUE(waiting.IdLists().empty());

  // A far end's first registration of an id is told to the other ready far ends.
  FakeConnect other;
  sw.AddConnect(&other);
  ready.Clear();
  EXPECT_TRUE(sw.RegisterCommandID(800, &other));
  EXPECT_TRUE(sw.RegisterCommandID(800, &ready));
  EXPECT_EQ(ready.IdLists(), (std::vector<std::vector<uint32_t>>{{800}}));
  EXPECT_TRUE(other.IdLists().empty());

  // A received list is relayed whole, in order, to the other ready connections.
  ready.Clear();
  EXPECT_TRUE(sw.RegisterCommandIDs({900, 800, 901}, &other));
  EXPECT_EQ(ready.IdLists(), (std::vector<std::vector<uint32_t>>{{900, 800, 901}}));
  EXPECT_TRUE(other.IdLists().empty());
  ready.Clear();
  EXPECT_TRUE(sw.RegisterCommandIDs({}, &other));
  EXPECT_EQ(ready.IdLists(), (std::vector<std::vector<uint32_t>>{{}}));

  FakeConnect unlisted;
  EXPECT_FALSE(sw.RegisterCommandIDs({1}, &unlisted));
  EXPECT_FALSE(sw.RegisterCommandID(1, &unlisted));
}

TEST_F(SwitchTest, ConnectionEventsAdoptAnnounceAndForget) {
  RecordingReceiver a(journal, "a"), b(journal, "b");
  sw.AddReceiver(&a, 2);
  sw.AddReceiver(&b, 2);
  sw.RegisterCommandID(1000, static_cast<I_KWCommandReceive*>(&a));
  sw.RegisterCommandID(1000, static_cast<I_KWCommandReceive*>(&b));
  sw.RegisterCommandID(1001, static_cast<I_KWCommandReceive*>(&a));
  FakeConnect peer, fresh(KW_CONNECT_CONNECTED);
  sw.AddConnect(&peer);
  sw.RegisterCommandID(2000, &peer);

  // An unknown connection that connects is adopted and told every id we want,
  // whatever its state; ids it registered itself are not echoed back.
  sw.ConnectionEvent(&fresh, KW_CONNECT_CONNECTED);
  auto lists = fresh.IdLists();
  ASSERT_EQ(lists.size(), 1u);
  std::sort(lists[0].begin(), lists[0].end());
  EXPECT_EQ(lists[0], (std::vector<uint32_t>{1000, 1000, 1001, 2000, Flusher::kId}));
  sw.RegisterCommandID(3000, &fresh);
  sw.ConnectionEvent(&fresh, KW_CONNECT_CONNECTED);
  lists = fresh.IdLists();
  EXPECT_EQ(std::count(lists[1].begin(), lists[1].end(), 3000u), 0);

  // Disconnected: forgotten with its registrations.
  fresh.SetState(KW_CONNECT_READY);
  sw.ConnectionEvent(&fresh, KW_CONNECT_DISCONNECTED);
  fresh.Clear();
  SendId(sw, 3000);
  ASSERT_TRUE(flusher.Flush());
  EXPECT_TRUE(fresh.SentIds().empty());
  EXPECT_FALSE(sw.RemoveConnect(&fresh));
  EXPECT_TRUE(sw.RemoveConnect(&peer));
}

TEST_F(SwitchTest, SurvivesThrowingReceiversAndConnections) {
  struct Thrower : I_KWCommandReceive {
    bool Receive(const I_KWCommand*) override { throw std::runtime_error("boom"); }
  } thrower;
  struct ThrowingConnect : FakeConnect {
    bool Send(const uint8_t*, uint32_t) override { throw 42; }
  } badConnect;
  RecordingReceiver next(journal, "next");
  sw.AddReceiver(&thrower, 0);
  sw.AddReceiver(&next, 2);
  sw.RegisterCommandID(1100, static_cast<I_KWCommandReceive*>(&thrower));
  sw.RegisterCommandID(1100, static_cast<I_KWCommandReceive*>(&next));
  sw.AddConnect(&badConnect);
  sw.RegisterCommandID(1100, &badConnect);
  for (int i = 0; i < 3; ++i) SendId(sw, 1100);
  ASSERT_TRUE(flusher.Flush());
  EXPECT_EQ(journal.Names(1100).size(), 3u);
  EXPECT_FALSE(errors.Lines().empty());
}

TEST_F(SwitchTest, ReceiverCallingBackIntoTheTablesIsRefusedNotDeadlocked) {
  RecordingReceiver rude(journal, "rude"), victim(journal, "victim");
  sw.AddReceiver(&rude, 2);
  sw.RegisterCommandID(1200, static_cast<I_KWCommandReceive*>(&rude));
  std::atomic<int> results{-1};
  rude.onReceive = [&](const I_KWCommand*) {
    int r = 0;
    r |= sw.AddReceiver(&victim, 2) ? 1 : 0;
    r |= sw.RemoveReceiver(&rude) ? 2 : 0;
    r |= sw.RegisterCommandID(1, static_cast<I_KWCommandReceive*>(&rude)) ? 4 : 0;
    // Sending from a receiver is allowed.
    r |= sw.Send(std::make_unique<C_KWCommand>(1201).get()) ? 8 : 0;
    results = r;
  };
  SendId(sw, 1200);
  ASSERT_TRUE(flusher.Flush());
  ASSERT_TRUE(flusher.Flush());
  EXPECT_EQ(results.load(), 8);
  EXPECT_EQ(errors.Lines().size(), 3u);
}

TEST(SwitchLifetime, SendRefusedOnceStoppingAndQueuedMessagesDropped) {
  VersionTag::SetDefault(11, 0);
  Journal journal;
  auto sw = std::make_unique<C_KWCommandSwitch>();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  RecordingReceiver blocker(journal, "blocker");
  blocker.onReceive = [&, released](const I_KWCommand* m) {
    if (m->GetCommandID() == 1) {
      entered.set_value();
      released.wait_for(std::chrono::seconds(60));
    }
  };
  sw->AddReceiver(&blocker, 2);
  sw->RegisterCommandID(1, static_cast<I_KWCommandReceive*>(&blocker));
  sw->RegisterCommandID(2, static_cast<I_KWCommandReceive*>(&blocker));
  ASSERT_TRUE(SendId(*sw, 1));
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_TRUE(SendId(*sw, 2));  // queued behind the blocked delivery

  C_KWCommandSwitch* raw = sw.get();
  std::thread destroyer([&] { sw.reset(); });
  C_KWCommand probe(2);
  // The running flag goes off before destruction waits for the dispatch thread.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (raw->Send(&probe) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(raw->Send(&probe));
  EXPECT_FALSE(raw->AddReceiver(&blocker, 0));
  release.set_value();
  destroyer.join();
  EXPECT_EQ(journal.Names(2).size(), 0u);
}

TEST_F(SwitchTest, RefusesNullAndUnparsableMessages) {
  EXPECT_FALSE(sw.Send(nullptr));
  C_KWCommand shell;
  EXPECT_FALSE(sw.Send(&shell));
  const uint8_t bad[40] = {'K', 'X'};
  C_KWCommand refused(bad, sizeof bad);
  EXPECT_FALSE(sw.Send(&refused));
}

}  // namespace

namespace {

TEST(SwitchTrace, SettingsValuesNeverReachTheTrace) {
  VersionTag::SetDefault(11, 0);
  std::mutex mutex;
  std::vector<QString> lines;
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& text) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(text);
  });
  KWSetCommandLogLevel(5);
  {
    C_KWCommandSwitch sw;
    Flusher flusher{sw};
    Journal journal;
    RecordingReceiver receiver(journal, "settings");
    sw.AddReceiver(&receiver, 2);
    sw.RegisterCommandID(CMD_SETTINGS_FROM_CLIENT, static_cast<I_KWCommandReceive*>(&receiver));
    sw.RegisterCommandID(500, static_cast<I_KWCommandReceive*>(&receiver));
    C_KWCommand settings(CMD_SETTINGS_FROM_CLIENT);
    settings.AddString("LoginInfo");
    settings.AddString("password=SECRET-42");
    sw.Send(&settings);
    C_KWCommand plain(500);
    plain.AddString("visible-text");
    sw.Send(&plain);
    ASSERT_TRUE(flusher.Flush());
  }
  KWSetCommandLogLevel(0);
  KWSetLogSink({});
  bool sawPlain = false;
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains("SECRET-42")) << line.toStdString();
    sawPlain = sawPlain || line.contains("visible-text");
  }
  EXPECT_TRUE(sawPlain);  // the trace is on: only the settings are masked
}

// The serving end's list reaches the connecting end before the handshake answer:
// that end registers it but becomes ready only on the peer's next list, so its
// peer is sent nothing routed before it has set itself up.
TEST(C_KWConnectToSwitch, ConnectingEndIsReadyOnlyOnTheNextIdList) {
  VersionTag::SetDefault(7, 0);
  C_KWCommandSwitch sw;
  KWSetCommandSwitch(&sw);
  FakeConnect connect(KW_CONNECT_CONNECTING);
  C_KWConnectToSwitch link(&connect);
  sw.AddConnect(&connect);
  C_KWCommand early(CMD_REGISTER_IDS);
  early.AddULong32(15001);
  link.Receive(early.GetBuffer(), early.GetLength());
  EXPECT_EQ(connect.GetState(), KW_CONNECT_CONNECTING);

  connect.SetState(KW_CONNECT_CONNECTED);
  link.ConnectionEvent(KW_CONNECT_CONNECTED);
  EXPECT_EQ(connect.GetState(), KW_CONNECT_CONNECTED);
  ASSERT_EQ(connect.IdLists().size(), 1u);  // our own list went out on the handshake

  C_KWCommand next(CMD_REGISTER_IDS);
  link.Receive(next.GetBuffer(), next.GetLength());
  EXPECT_EQ(connect.GetState(), KW_CONNECT_READY);
  sw.RemoveConnect(&connect);
  KWSetCommandSwitch(nullptr);
}

// A link removed by its owner and then shut reports 7 and 1 on its way out: the
// switch must not take it back, or it would hold a link about to be deleted.
TEST(C_KWCommandSwitchLinks, ALinkGoingAwayIsNotAdopted) {
  VersionTag::SetDefault(7, 0);
  C_KWCommandSwitch sw;
  for (int state : {KW_CONNECT_DISCONNECTING, KW_CONNECT_DISCONNECTED}) {
    FakeConnect gone(state);
    ASSERT_TRUE(sw.AddConnect(&gone));
    ASSERT_TRUE(sw.RemoveConnect(&gone));
    sw.ConnectionEvent(&gone, state);
    EXPECT_FALSE(sw.RemoveConnect(&gone)) << state;
  }
  FakeConnect fresh(KW_CONNECT_CONNECTING);
  sw.ConnectionEvent(&fresh, KW_CONNECT_CONNECTING);
  EXPECT_TRUE(sw.RemoveConnect(&fresh));  // any other state adopts it
}

// Delivered messages do not stay resident in the switch's spare nodes.
TEST(C_KWCommandSwitchMemory, LargeDeliveredMessagesAreNotKept) {
  VersionTag::SetDefault(7, 0);
  struct Count : I_KWCommandReceive {
    std::atomic<int> seen{0};
    bool Receive(const I_KWCommand*) override {
      ++seen;
      return true;
    }
  } count;
  const size_t before = mallinfo2().uordblks;
  {
    C_KWCommandSwitch sw;
    sw.AddReceiver(&count, 2);
    sw.RegisterCommandID(4242, static_cast<I_KWCommandReceive*>(&count));
    std::vector<char> megabyte(1 << 20, 'm');
    for (int i = 0; i < 64; ++i) {
      C_KWCommand big(4242);
      big.AddBinary(megabyte.data(), static_cast<uint32_t>(megabyte.size()));
      ASSERT_TRUE(sw.Send(&big));
    }
    ASSERT_TRUE(nvtest::WaitFor([&] { return count.seen.load() == 64; }));
    // One more, taken after the big ones were put away.
    C_KWCommand small(4242);
    ASSERT_TRUE(sw.Send(&small));
    ASSERT_TRUE(nvtest::WaitFor([&] { return count.seen.load() == 65; }));
    // Still alive: what it holds now is what it keeps.
    EXPECT_LT(mallinfo2().uordblks, before + (8u << 20));
    sw.RemoveReceiver(&count);
  }
}

}  // namespace

// A link whose attempts keep failing is retried from one loop: each failure
// reported inside an attempt hands the next attempt back to that loop, so the
// stack does not grow with the number of failures.
TEST(C_KWConnectToSwitch, FailedAttemptsRetryWithoutNesting) {
  struct Failing : FakeConnect {
    C_KWConnectToSwitch* link = nullptr;
    int attempts = 0, depth = 0, deepest = 0;
    bool Connect() override {
      ++attempts;
      ++depth;
      deepest = std::max(deepest, depth);
      if (attempts <= 20000) {
        SetState(KW_CONNECT_FAILED);
        link->ConnectionEvent(KW_CONNECT_FAILED);
      } else {
        SetState(KW_CONNECT_READY);
      }
      --depth;
      return true;
    }
  };
  C_KWConnectToSwitch::SetRetryDelays(0, 0);
  Failing connect;
  C_KWConnectToSwitch link(&connect);
  connect.link = &link;
  connect.SetState(KW_CONNECT_FAILED);
  link.ConnectionEvent(KW_CONNECT_FAILED);
  EXPECT_EQ(connect.attempts, 20001);
  EXPECT_EQ(connect.deepest, 1);
  C_KWConnectToSwitch::SetRetryDelays(500, 5000);
}
