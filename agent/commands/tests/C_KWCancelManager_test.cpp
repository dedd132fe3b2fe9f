#include "agent/commands/C_KWCancelManager.h"

#include <gtest/gtest.h>

#include "agent/commands/C_KWCancel.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/commands/tests/CommandTestSupport.h"
#include "agent/foundation/VersionTag.h"

using namespace cmdtest;

namespace {

// Managers and cancellable objects as the process has them: the manager installed
// where C_KWCancel finds it, and commands arriving through a real switch.
class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VersionTag::SetDefault(11, 0);
    KWSetCancelManager(&manager);
  }
  void TearDown() override { KWSetCancelManager(nullptr); }

  void Command(uint32_t id, uint64_t requestId) {
    C_KWCommand m(id);
    m.SetRequestID(requestId);
    ASSERT_TRUE(sw.Send(&m));
    ASSERT_TRUE(flusher.Flush());
  }

  C_KWCommandSwitch sw;
  Flusher flusher{sw};
  C_KWCancelManager manager{&sw};
};

TEST_F(CancelTest, CommandsReachEveryObjectOfTheRequest) {
  C_KWCancel a, b, c;
  a.RegisterRequest(7);
  b.RegisterRequest(7);
  c.RegisterRequest(8);

  Command(CMD_PAUSE, 7);
  EXPECT_TRUE(a.IsPaused(7));
  EXPECT_TRUE(b.IsPaused(7));
  EXPECT_FALSE(c.IsPaused(8));
  Command(CMD_RESUME, 7);
  EXPECT_FALSE(a.IsPaused(7));
  EXPECT_FALSE(b.IsPaused(7));

  Command(CMD_CANCEL, 7);
  EXPECT_TRUE(a.IsCancelled(7));
  EXPECT_TRUE(b.IsCancelled(7));
  EXPECT_FALSE(c.IsCancelled(8));

  // Request id 0 acts on every registered request, like the commands without id.
  Command(CMD_PAUSE, 0);
  EXPECT_TRUE(c.IsPaused(8));
  Command(CMD_RESUME, 0);
  EXPECT_FALSE(c.IsPaused(8));
  Command(CMD_PAUSE_ALL, 0);
  EXPECT_TRUE(c.IsPaused(8));
  Command(CMD_RESUME_ALL, 0);
  EXPECT_FALSE(c.IsPaused(8));
  Command(CMD_CANCEL, 0);
  EXPECT_TRUE(c.IsCancelled(8));

  C_KWCancel d;
  d.RegisterRequest(9);
  Command(CMD_CANCEL_ALL, 0);
  EXPECT_TRUE(d.IsCancelled(9));
  // After the sweep, a new registration is not cancelled.
  C_KWCancel e;
  e.RegisterRequest(10);
  EXPECT_FALSE(e.IsCancelled(10));

  for (C_KWCancel* o : {&a, &b}) o->UnregisterRequest(7);
  c.UnregisterRequest(8);
  d.UnregisterRequest(9);
  e.UnregisterRequest(10);
  // Unregistered objects are not reached any more, and cancelled stays cancelled.
  Command(CMD_PAUSE, 10);
  EXPECT_FALSE(e.IsPaused(10));
  EXPECT_TRUE(a.IsCancelled(7));
}

TEST_F(CancelTest, LateRegistrationCatchesUpWithinTheMemory) {
  Command(CMD_CANCEL, 100);  // nobody registered 100 yet
  C_KWCancel early;
  early.RegisterRequest(100);
  EXPECT_TRUE(early.IsCancelled(100));
  early.UnregisterRequest(100);

  for (uint64_t id = 1; id <= 24; ++id) manager.Cancel(1000 + id);
  C_KWCancel stillRemembered;
  stillRemembered.RegisterRequest(100);
  EXPECT_TRUE(stillRemembered.IsCancelled(100));
  stillRemembered.UnregisterRequest(100);

  manager.Cancel(2000);  // the 26th cancel since 100: it is forgotten
  C_KWCancel forgotten;
  forgotten.RegisterRequest(100);
  EXPECT_FALSE(forgotten.IsCancelled(100));
  forgotten.UnregisterRequest(100);
}

TEST_F(CancelTest, PauseAndResumeBeforeRegistrationEndResumedWhateverTheirOrder) {
  Command(CMD_PAUSE, 200);
  Command(CMD_RESUME, 200);
  C_KWCancel a;
  a.RegisterRequest(200);
  EXPECT_FALSE(a.IsPaused(200));

  Command(CMD_RESUME, 201);
  Command(CMD_PAUSE, 201);
  C_KWCancel b;
  b.RegisterRequest(201);
  EXPECT_FALSE(b.IsPaused(201));  // the catch-up order is cancel, pause, resume

  Command(CMD_PAUSE, 202);
  C_KWCancel c;
  c.RegisterRequest(202);
  EXPECT_TRUE(c.IsPaused(202));

  // After PauseAll every new registration is paused until ResumeAll.
  Command(CMD_PAUSE_ALL, 0);
  C_KWCancel d;
  d.RegisterRequest(203);
  EXPECT_TRUE(d.IsPaused(203));
  Command(CMD_RESUME_ALL, 0);
  EXPECT_FALSE(d.IsPaused(203));
  C_KWCancel e;
  e.RegisterRequest(204);
  EXPECT_FALSE(e.IsPaused(204));
  // ResumeAll does not forget the paused ids.
  C_KWCancel f;
  f.RegisterRequest(202);
  EXPECT_TRUE(f.IsPaused(202));

  for (auto [o, id] : {std::pair{&a, 200}, {&b, 201}, {&c, 202}, {&d, 203}, {&e, 204}, {&f, 202}})
    o->UnregisterRequest(id);
}

TEST_F(CancelTest, ObjectListsFollowTheirOwnRules) {
  C_KWCancel o;
  o.Cancel(5);  // not registered: ignored
  EXPECT_FALSE(o.IsCancelled(5));
  o.RegisterRequest(5);
  o.Pause(5);
  o.Pause(5);
  o.Resume(5);
  EXPECT_TRUE(o.IsPaused(5));  // paused twice, resumed once
  o.Resume(5);
  EXPECT_FALSE(o.IsPaused(5));
  o.Pause(5);
  o.Pause(5);
  o.Resume(0);
  EXPECT_FALSE(o.IsPaused(5));

  // Id 0 is kept in the object's own list but never reaches the manager.
  o.RegisterRequest(0);
  o.Pause(0);
  EXPECT_TRUE(o.IsPaused(0));
  EXPECT_TRUE(o.IsPaused(5));
  o.Resume(0);
  o.UnregisterRequest(0);
  o.UnregisterRequest(5);

  EXPECT_FALSE(manager.Receive(nullptr));
  C_KWCommand other(12345);
  EXPECT_TRUE(manager.Receive(&other));
  C_KWCommand cancel(CMD_CANCEL);
  EXPECT_TRUE(manager.Receive(&cancel));
}

TEST_F(CancelTest, LaterReceiversStillSeeTheCommands) {
  Journal journal;
  RecordingReceiver after(journal, "after");
  sw.AddReceiver(&after, 2);
  sw.RegisterCommandID(CMD_CANCEL, static_cast<I_KWCommandReceive*>(&after));
  Command(CMD_CANCEL, 3);
  EXPECT_EQ(journal.Names(CMD_CANCEL), std::vector<std::string>{"after"});
}

TEST(CancelWithoutCentre, ObjectsWorkWithoutAManager) {
  ASSERT_EQ(KWGetCancelManager(), nullptr);
  C_KWCancel o;
  o.RegisterRequest(1);
  o.Cancel(1);
  EXPECT_TRUE(o.IsCancelled(1));
  C_KWCancelManager alone;  // no switch: works, receives nothing
  alone.Register(1, &o);
  alone.Pause(1);
  EXPECT_TRUE(o.IsPaused(1));
  alone.Unregister(1, &o);
  o.UnregisterRequest(1);
}

TEST(CancelThreads, RegistrationsRacingCommandsAreNeverLost) {
  // Objects register on their own threads while the dispatch thread delivers
  // cancels for their ids; every object ends cancelled, either by the command or by
  // the catch-up during its registration.
  VersionTag::SetDefault(11, 0);
  C_KWCommandSwitch sw;
  C_KWCancelManager manager(&sw);
  KWSetCancelManager(&manager);
  Flusher flusher(sw);
  constexpr int kObjects = 20;
  std::vector<std::unique_ptr<C_KWCancel>> objects;
  for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<C_KWCancel>());
  std::vector<std::thread> threads;
  for (int i = 0; i < kObjects; ++i)
    threads.emplace_back([&, i] { objects[i]->RegisterRequest(500 + i); });
  for (int i = 0; i < kObjects; ++i) {
    C_KWCommand m(CMD_CANCEL);
    m.SetRequestID(500 + i);
    sw.Send(&m);
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(flusher.Flush());
  for (int i = 0; i < kObjects; ++i) {
    EXPECT_TRUE(objects[i]->IsCancelled(500 + i)) << i;
    objects[i]->UnregisterRequest(500 + i);
  }
  KWSetCancelManager(nullptr);
}

}  // namespace
