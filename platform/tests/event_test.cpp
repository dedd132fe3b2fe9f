/*
 * Checks named events through result codes: reset kinds, lifetime, naming, waits on several
 * events, and signalling between processes. Wait(0) serves as the probe of an event's state, and
 * on an auto-reset event a successful probe also uses up the signal, so the order of the checks
 * matters. The last two tests start helper processes that only open events by name, so the test
 * creates the events first and keeps its handles while the helpers run.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/NamedEvent.h"
#include "platform/Runtime.h"
#include "platform/tests/PlatTestUtil.h"

using namespace plat;

TEST(NamedEvent, ManualAndAutoResetStates) {
  NamedEvent manual, autoReset;
  // Starts as true so that the false expected below must have been written by Create.
  bool existed = true;
  ASSERT_EQ(manual.Create("Local\\Nv.Manual", true, true, &existed), kSuccess);
  EXPECT_FALSE(existed);
  ASSERT_EQ(autoReset.Create("Nv.Auto", false, false), kSuccess);

  // A manual-reset event stays signalled for every waiter until reset.
  EXPECT_EQ(manual.Wait(0), kSuccess);
  EXPECT_EQ(manual.Wait(0), kSuccess);
  ASSERT_EQ(manual.Reset(), kSuccess);
  EXPECT_EQ(manual.Wait(0), kWaitTimeout);

  // An auto-reset event lets one wait through per Set.
  EXPECT_EQ(autoReset.Wait(10), kWaitTimeout);
  ASSERT_EQ(autoReset.Set(), kSuccess);
  ASSERT_EQ(autoReset.Set(), kSuccess);  // setting a set event changes nothing
  EXPECT_EQ(autoReset.Wait(0), kSuccess);
  // Two Sets with no wait between them leave one signal: the first wait took it, so this one times
  // out.
  EXPECT_EQ(autoReset.Wait(0), kWaitTimeout);

  // A second handle joins the living event, keeping its kind and state.
  NamedEvent again;
  // Asks for a manual-reset, signalled event, but the living one is auto-reset and was emptied by
  // the wait above; both arguments are ignored.
  ASSERT_EQ(again.Create("Nv.Auto", true, true, &existed), kSuccess);
  EXPECT_TRUE(existed);
  EXPECT_FALSE(again.IsManualReset());
  EXPECT_EQ(again.Wait(0), kWaitTimeout);
  autoReset.Set();
  EXPECT_EQ(again.Wait(0), kSuccess);
}

TEST(NamedEvent, LivesWhileAHandleHoldsIt) {
  NamedEvent e;
  EXPECT_EQ(e.Open("Nv.Missing"), kFileNotFound);
  EXPECT_EQ(e.Wait(0), kInvalidHandle);
  EXPECT_EQ(e.Set(), kInvalidHandle);
  {
    NamedEvent first;
    ASSERT_EQ(first.Create("Nv.Life", true, false), kSuccess);
    ASSERT_EQ(e.Open("Nv.Life"), kSuccess);
    // The creator's handle goes before the next Open, so that Open can succeed only through e's
    // hold.
    first.Close();
    // Still held by e.
    NamedEvent other;
    EXPECT_EQ(other.Open("Nv.Life"), kSuccess);
    e.Set();
    EXPECT_EQ(other.Wait(0), kSuccess);
  }
  e.Close();
  // Once every handle is gone its state is gone too: a new event starts clean.
  NamedEvent fresh;
  EXPECT_EQ(fresh.Open("Nv.Life"), kFileNotFound);
  bool existed = true;
  ASSERT_EQ(fresh.Create("Nv.Life", true, false, &existed), kSuccess);
  EXPECT_FALSE(existed);
  // The earlier event was manual-reset and left set, so a signal here would mean old state had
  // survived.
  EXPECT_EQ(fresh.Wait(0), kWaitTimeout);
}

TEST(NamedEvent, NamesMapToSafeFiles) {
  std::string global, local, plain;
  ASSERT_EQ(Runtime::ObjectPath("event", "Global\\RestartKELHosters", global), kSuccess);
  ASSERT_EQ(Runtime::ObjectPath("event", "Local\\A\\B", local), kSuccess);
  ASSERT_EQ(Runtime::ObjectPath("event", "A\\B", plain), kSuccess);
  // Only the Local prefix is dropped; the later backslash stays part of the name.
  EXPECT_EQ(local, plain);
  EXPECT_NE(global.find("/global/event/RestartKELHosters"), std::string::npos) << global;

  NamedEvent g, l;
  ASSERT_EQ(g.Create("Global\\Nv\\Ev", true, true), kSuccess);
  ASSERT_EQ(l.Create("Nv\\Ev", true, false), kSuccess);
  EXPECT_EQ(g.Wait(0), kSuccess);  // two different events
  EXPECT_EQ(l.Wait(0), kWaitTimeout);
  EXPECT_EQ(g.Create("a/b", true, false), kInvalidName);
  EXPECT_EQ(g.Create("..", true, false), kInvalidName);
}

TEST(NamedEvent, WaitAnyTakesTheSignalledOne) {
  NamedEvent a, b, unnamed, unnamed2;
  ASSERT_EQ(a.Create("Nv.A", false, false), kSuccess);
  ASSERT_EQ(b.Create("Nv.B", false, false), kSuccess);
  ASSERT_EQ(unnamed.Create("", true, false), kSuccess);
  ASSERT_EQ(unnamed2.Create("", true, false), kSuccess);
  NamedEvent* all[] = {&a, &b, &unnamed};
  // 99 is no position in the three-entry list, so the 1 expected later has to come from WaitAny.
  size_t index = 99;
  EXPECT_EQ(NamedEvent::WaitAny(all, 0, &index), kWaitTimeout);

  // The Set may land before or during the wait; either order works, because the signal stays until
  // a wait takes it.
  std::thread setter([&] { b.Set(); });
  EXPECT_EQ(NamedEvent::WaitAny(all, 20000, &index), kSuccess);
  setter.join();
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(b.Wait(0), kWaitTimeout);  // consumed by the wait

  // Two unnamed events are separate.
  unnamed2.Set();
  EXPECT_EQ(NamedEvent::WaitAny(all, 0, &index), kWaitTimeout);
  unnamed.Set();
  EXPECT_EQ(NamedEvent::WaitAny(all, 0, &index), kSuccess);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(NamedEvent::WaitAny({}, 0, &index), kInvalidParameter);
}

TEST(NamedEvent, AnotherProcessSetsIt) {
  NamedEvent e;
  ASSERT_EQ(e.Create("Global\\Nv.Cross", true, false), kSuccess);
  Process p = plattest::StartHelper({"eventset", "Global\\Nv.Cross"});
  EXPECT_EQ(e.Wait(20000), kSuccess);
  int code = -1;
  ASSERT_EQ(p.Wait(20000, &code), kSuccess);
  EXPECT_EQ(code, 0);
  // 3 is the helper's exit code when its Open fails.
  EXPECT_EQ(plattest::RunHelper({"eventset", "Nv.NobodyHoldsThis"}), 3);
}

TEST(NamedEvent, EachSetOfAnAutoResetEventWakesExactlyOneOfTwoWaiters) {
  NamedEvent take, ack, stop;
  ASSERT_EQ(take.Create("Nv.Take", false, false), kSuccess);
  ASSERT_EQ(ack.Create("Nv.Ack", false, false), kSuccess);
  // Manual-reset, so one Set ends both helpers, even one that gets to its wait late.
  ASSERT_EQ(stop.Create("Nv.Stop", true, false), kSuccess);
  std::string dir = nvtest::MakeTempDir("race");
  Process w1 = plattest::StartHelper({"eventrace", "Nv.Take", "Nv.Ack", "Nv.Stop", dir + "/1"});
  Process w2 = plattest::StartHelper({"eventrace", "Nv.Take", "Nv.Ack", "Nv.Stop", dir + "/2"});
  const int rounds = 200;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_EQ(take.Set(), kSuccess);
    // Waiting for the answer before the next Set keeps two signals from merging into one, which
    // would make the count fall short.
    ASSERT_EQ(ack.Wait(20000), kSuccess) << "round " << i;
  }
  stop.Set();
  int c1 = -1, c2 = -1;
  ASSERT_EQ(w1.Wait(20000, &c1), kSuccess);
  ASSERT_EQ(w2.Wait(20000, &c2), kSuccess);
  ASSERT_EQ(c1, 0);
  ASSERT_EQ(c2, 0);
  // Each helper writes its count just before exiting, so the files are read only after both have
  // ended.
  int total = std::stoi(nvtest::ReadFile(dir + "/1")) + std::stoi(nvtest::ReadFile(dir + "/2"));
  // Any split will do, such as 120 and 80; one Set waking both helpers would push the sum past
  // 200.
  EXPECT_EQ(total, rounds);
  EXPECT_EQ(ack.Wait(0), kWaitTimeout);
}
