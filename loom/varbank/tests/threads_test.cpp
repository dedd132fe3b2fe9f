// The store across threads: writers and owners on different threads, queued
// notification in the receiver's thread, and values served by a provider's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariantList>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "VarbankTestObjects.h"
#include "loom/varbank/IDataPeerFactory.h"

using namespace vbtest;

namespace {

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    factory = &LOOM_DataPeerFactory(false);
    owner = factory->CreateDataPeer();
    other = factory->CreateDataPeer();
  }
  void TearDown() override { LOOM_ShutDownDataPeerFactory(); }

  // Runs f on a plain thread and fails hard when it does not end: a deadlock
  // must show as a failure, not as a hung test.
  template <typename F>
  auto OnOtherThread(F f) {
    auto future = std::async(std::launch::async, f);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not return: deadlock";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return future.get();
  }

  IDataPeerFactory* factory = nullptr;
  IDataPeer* owner = nullptr;
  IDataPeer* other = nullptr;
};

const VariableIdentifier kX("@Threads:x");
const VariableIdentifier kSide("@Threads:side");
const char* const kSlot = SLOT(OnChanged(VariableIdentifier, QVariant));

}  // namespace

TEST_F(ThreadsTest, OwnerWritesOthersAreRefusedFromAnyThread) {
  ASSERT_TRUE(OnOtherThread([&] { return owner->TakeOwnership(kX); }));
  EXPECT_TRUE(OnOtherThread([&] { return owner->SetValue(kX, 1); }));
  EXPECT_FALSE(OnOtherThread([&] { return other->SetValue(kX, 2); }));
  EXPECT_FALSE(OnOtherThread([&] { return other->IncreaseValue(kX); }));
  EXPECT_EQ(other->GetValue(kX), QVariant(1));
  EXPECT_TRUE(OnOtherThread([&] { return other->SetValue(kX, 3, IgnoreOwnership); }));
  EXPECT_EQ(owner->GetValue(kX), QVariant(3));

  // Many writers at once: increases by the owner are never lost.
  std::vector<std::thread> writers;
  ASSERT_TRUE(owner->SetValue(kX, 0));
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        owner->IncreaseValue(kX);
        other->SetValue(kX, -1);  // refused every time
      }
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(owner->GetValue(kX), QVariant(2000));
}

TEST_F(ThreadsTest, SubscribersAreNotifiedQueuedInTheirOwnThread) {
  EventThread t1, t2;
  Receiver r1, r2, self;
  r1.moveToThread(t1.thread());
  r2.moveToThread(t2.thread());
  self.moveToThread(t2.thread());
  ASSERT_TRUE(owner->TakeOwnership(kX));
  ASSERT_TRUE(OnOtherThread([&] { return other->Subscribe(kX, &r1, kSlot); }));
  ASSERT_TRUE(other->Subscribe(kX, &r2, kSlot));
  ASSERT_TRUE(owner->Subscribe(kX, &self, kSlot));

  // The writer runs on a third thread; every change reaches each receiver in
  // order, in the receiver's thread.
  OnOtherThread([&] {
    for (int i = 0; i < 200; ++i) owner->SetValue(kX, i);
    owner->SetValue(kX, 200, NotifySelf);
    return true;
  });
  ASSERT_TRUE(WaitFor([&] { return r1.Count() == 201 && r2.Count() == 201 && self.Count() == 1; }));
  for (const Receiver* r : {&r1, &r2}) {
    const QList<Call> calls = r->Calls();
    for (int i = 0; i < calls.size(); ++i) {
      ASSERT_EQ(calls[i].value, QVariant(i));
      ASSERT_EQ(calls[i].identifier, kX);
      ASSERT_EQ(calls[i].thread, r->thread());
    }
  }
  EXPECT_EQ(self.Calls()[0].value, QVariant(200));
  EXPECT_EQ(self.Calls()[0].thread, t2.thread());
  other->Unsubscribe(&r1);
  other->Unsubscribe(&r2);
  owner->Unsubscribe(&self);
}

TEST_F(ThreadsTest, RequestableValueIsServedByTheProviderThread) {
  EventThread providerThread;
  Provider provider;
  provider.value = QVariantList{10, 20};
  provider.moveToThread(providerThread.thread());
  ASSERT_TRUE(owner->ProvideOnRequest(kX, &provider, SLOT(Get(QVariant, QVariant)), SLOT(Set(QVariant))));
  // The same offer again is kept; a different one is refused.
  EXPECT_TRUE(owner->ProvideOnRequest(kX, &provider, SLOT(Get(QVariant, QVariant)), SLOT(Set(QVariant))));
  EXPECT_FALSE(owner->ProvideOnRequest(kX, &provider, SLOT(Get(QVariant, QVariant))));
  EXPECT_FALSE(other->ProvideOnRequest(kX, &provider, SLOT(Get(QVariant, QVariant)), SLOT(Set(QVariant))));

  EXPECT_EQ(other->GetValue(kX), QVariant(QVariantList{10, 20}));
  EXPECT_EQ(provider.lastThread, providerThread.thread());
  EXPECT_EQ(other->GetValue(kX, 1, QVariant()), QVariant(20));

  // Another peer's write goes to the setter and notifies nobody by itself.
  EventThread receiverThread;
  Receiver receiver;
  receiver.moveToThread(receiverThread.thread());
  ASSERT_TRUE(other->Subscribe(kX, &receiver, kSlot));
  EXPECT_TRUE(OnOtherThread([&] { return other->SetValue(kX, "new"); }));
  EXPECT_EQ(provider.lastSet, QVariant("new"));
  EXPECT_FALSE(other->SetValue(kX, QVariant()));  // the setter answers false
  EXPECT_FALSE(other->IncreaseValue(kX));
  // The provider announces a value by writing it: subscribers hear of it.
  EXPECT_TRUE(owner->SetValue(kX, "announced"));
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 1; }));
  EXPECT_EQ(receiver.Calls()[0].value, QVariant("announced"));

  // The provider's peer going releases the provision and the variable.
  ASSERT_TRUE(other->Unsubscribe(&receiver));
  factory->DeleteDataPeer(owner);
  owner = nullptr;
  EXPECT_EQ(other->GetValue(kX, "gone"), QVariant("gone"));
}

TEST_F(ThreadsTest, ProviderMayUseTheStoreWhileACallerWaits) {
  EventThread providerThread;
  Provider provider;
  IDataPeer* providerPeer = factory->CreateDataPeer();
  ASSERT_TRUE(providerPeer->TakeOwnership(kSide));
  provider.peer = providerPeer;
  provider.sideVariable = kSide;
  provider.writeSideVariable = true;
  provider.moveToThread(providerThread.thread());
  ASSERT_TRUE(providerPeer->ProvideOnRequest(kX, &provider, SLOT(Get(QVariant, QVariant))));

  // The getter writes another variable on its own thread during the read.
  EXPECT_EQ(OnOtherThread([&] { return other->GetValue(kX); }), QVariant(42));
  EXPECT_EQ(other->GetValue(kSide), QVariant(42));

  // Reads of the same variable from several threads at once, and a read from
  // the provider's own thread, all complete.
  std::vector<std::future<QVariant>> reads;
  for (int i = 0; i < 8; ++i) reads.push_back(std::async(std::launch::async, [&] { return other->GetValue(kX); }));
  for (auto& r : reads) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(r.get(), QVariant(42));
  }
  QVariant fromProviderThread;
  QMetaObject::invokeMethod(
      &provider, [&] { fromProviderThread = other->GetValue(kX); }, Qt::BlockingQueuedConnection);
  EXPECT_EQ(fromProviderThread, QVariant(42));

  // Without a setter, other peers' writes are refused; the provider's own
  // write only notifies.
  EXPECT_FALSE(other->SetValue(kX, 1));
  EXPECT_TRUE(providerPeer->SetValue(kX, 1));
  EXPECT_EQ(other->GetValue(kX), QVariant(42));
}

TEST_F(ThreadsTest, ProviderGoneOrWrongSlotGivesNoValue) {
  MessageLog log;
  EventThread providerThread;
  auto* provider = new Provider;
  provider->setObjectName("prov");
  provider->moveToThread(providerThread.thread());
  ASSERT_TRUE(owner->ProvideOnRequest(kX, provider, SLOT(Get(QVariant, QVariant))));
  ASSERT_TRUE(owner->ProvideOnRequest(kSide, provider, SLOT(WrongReturn())));
  EXPECT_FALSE(other->GetValue(kSide).isValid());
  EXPECT_TRUE(log.Contains("SynchronousQueuedSlot::ForwardGetValue Could not invoke meta-method: "));
  QMetaObject::invokeMethod(provider, [provider] { delete provider; }, Qt::BlockingQueuedConnection);
  EXPECT_FALSE(other->GetValue(kX, "dflt").isValid());
  EXPECT_TRUE(log.Contains("\"null\""));
  EXPECT_FALSE(owner->ProvideOnRequest(kX, nullptr, SLOT(Get(QVariant, QVariant))));
}
