// The store across threads: writers and owners on different threads, queued
// notification in the receiver's thread, and values served by a provider's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariantList>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <malloc.h>

#include "VarbankTestObjects.h"
#include "loom/varbank/IDataPeerFactory.h"
#include "loom/varbank/VariableReader.h"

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

TEST_F(ThreadsTest, OneChangeReachesAThreadsReceiversInOrderAsTheyStand) {
  // The receivers of one thread hear of a change together; an earlier slot
  // that ends a later receiver's subscription, or deletes it, or moves it to
  // another thread, is obeyed by the rest of the same change.
  Receiver moved;  // outlives the thread it is moved to
  EventThread elsewhere;
  ASSERT_TRUE(owner->TakeOwnership(kX));
  Receiver first, dropped, last;
  auto* deleted = new Receiver;
  for (Receiver* r : {&last, deleted, &moved, &dropped, &first}) ASSERT_TRUE(other->Subscribe(kX, r, kSlot));
  // The most recent subscription is notified first.
  first.duringChange = [&] {
    if (first.Count() != 1) return;
    other->Unsubscribe(&dropped);
    delete deleted;
    moved.moveToThread(elsewhere.thread());
  };
  OnOtherThread([&] { return owner->SetValue(kX, 1); });
  ASSERT_TRUE(WaitFor([&] { return last.Count() == 1 && moved.Count() == 1; }));
  EXPECT_EQ(dropped.Count(), 0);
  EXPECT_EQ(moved.Calls()[0].thread, elsewhere.thread());
  EXPECT_EQ(last.Calls()[0].thread, QThread::currentThread());

  // The moved receiver is found in its new thread from then on.
  OnOtherThread([&] { return owner->SetValue(kX, 2); });
  ASSERT_TRUE(WaitFor([&] { return last.Count() == 2 && moved.Count() == 2; }));
  EXPECT_EQ(moved.Calls()[1].thread, elsewhere.thread());
  EXPECT_EQ(first.Count(), 2);
  EXPECT_EQ(dropped.Count(), 0);
  other->Unsubscribe(&first);
  other->Unsubscribe(&last);
  other->Unsubscribe(&moved);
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
  EXPECT_TRUE(log.Contains("Could not invoke meta-method:  null :: "));
  EXPECT_FALSE(owner->ProvideOnRequest(kX, nullptr, SLOT(Get(QVariant, QVariant))));
}

TEST_F(ThreadsTest, NoStoreLockIsHeldWhileTheProviderRuns) {
  // The provider writes another variable through its own peer from inside
  // its getter and setter: any store lock kept while waiting for it would
  // leave both threads waiting for each other.
  EventThread providerThread;
  Provider provider;
  IDataPeer* providerPeer = factory->CreateDataPeer();
  ASSERT_TRUE(providerPeer->TakeOwnership(kSide));
  provider.peer = providerPeer;
  provider.sideVariable = kSide;
  provider.writeSideVariable = true;
  provider.moveToThread(providerThread.thread());
  ASSERT_TRUE(providerPeer->ProvideOnRequest(kX, &provider, SLOT(Get(QVariant, QVariant)), SLOT(Set(QVariant))));

  // The setter path.
  EXPECT_TRUE(OnOtherThread([&] { return other->SetValue(kX, 7); }));
  EXPECT_EQ(other->GetValue(kSide), QVariant(7));

  // The reader that expressions use.
  provider.value = 8.5;
  const VariableReader reader(other, {kX, kSide});
  const QVariant read = OnOtherThread([&] {
    double numbers[2];
    VariableValues values(2, numbers);
    reader.Read(values);
    return values.IsDouble(0) ? QVariant(values.Double(0)) : values.Variant(0);
  });
  EXPECT_EQ(read, QVariant(8.5));
  EXPECT_EQ(other->GetValue(kSide), QVariant(8.5));
}

TEST_F(ThreadsTest, MetadataUpdateWhileTheProviderThreadCreatesAndDeletesPeers) {
  // The update's snapshot asks the provider, whose thread meanwhile creates
  // and deletes a peer (factory mutex, then the metadata peer's mutex, then
  // a write to the store).
  EventThread providerThread;
  Provider provider;
  provider.duringGet = [&] { factory->DeleteDataPeer(factory->CreateDataPeer()); };
  provider.moveToThread(providerThread.thread());
  ASSERT_TRUE(owner->ProvideOnRequest(kX, &provider, SLOT(Get(QVariant, QVariant))));
  Receiver receiver;
  const VariableIdentifier names("@LOOM\\MetaData:variable_names");
  ASSERT_TRUE(other->Subscribe(names, &receiver, kSlot));
  ASSERT_TRUE(other->SetValue(VariableIdentifier("@LOOM\\MetaData\\Triggers:update"), 1));
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 1; }));
  EXPECT_TRUE(receiver.Calls()[0].value.toStringList().contains("@Threads:x"));
  EXPECT_EQ(provider.lastThread, providerThread.thread());
  EXPECT_EQ(other->GetValue(VariableIdentifier("@LOOM\\MetaData:datapeer_count")), QVariant(2));
  other->Unsubscribe(&receiver);
}

TEST_F(ThreadsTest, ProviderWhoseThreadEndedAnswersAsAGoneProvider) {
  // Once the provider's thread has ended nothing can run the provider's
  // slots: reads and writes answer at once instead of waiting for ever.
  struct Ending {
    const char* name;
    std::function<std::unique_ptr<Provider>()> make;  // a provider whose thread has ended
  } endings[] = {
      {"event thread stopped",
       [] {
         auto provider = std::make_unique<Provider>();
         QThread thread;
         thread.start();
         provider->moveToThread(&thread);
         thread.quit();
         thread.wait();
         return provider;
       }},
      {"plain thread ended",
       [] {
         std::unique_ptr<Provider> provider;
         std::thread([&] { provider = std::make_unique<Provider>(); }).join();
         return provider;
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    std::unique_ptr<Provider> provider = ending.make();
    MessageLog log;
    ASSERT_TRUE(owner->ProvideOnRequest(kX, provider.get(), SLOT(Get(QVariant, QVariant)), SLOT(Set(QVariant))));
    EXPECT_FALSE(OnOtherThread([&] { return other->GetValue(kX, "dflt"); }).isValid());
    EXPECT_TRUE(log.Contains("SynchronousQueuedSlot::ForwardGetValue Could not invoke meta-method: "));
    EXPECT_FALSE(OnOtherThread([&] { return other->SetValue(kX, 1); }));
    EXPECT_TRUE(log.Contains("SynchronousQueuedSlot::ForwardSetValue Could not invoke meta-method: "));
    EXPECT_TRUE(log.Contains("Could not invoke meta-method:  null :: "));
    ASSERT_TRUE(owner->StopProviding(kX));
  }
}

TEST_F(ThreadsTest, SubscriptionsEndedOnAThreadWithoutEventLoopAreFreed) {
  // A plain thread never runs deferred deletions: what its unsubscriptions
  // drop must be freed at once.
  Receiver receiver;
  ASSERT_TRUE(owner->TakeOwnership(kX));
  // Measured while the thread still runs: its end would run what it deferred.
  size_t before = 0;
  size_t after = 0;
  std::thread([&] {
    auto pairs = [&](int count) {
      for (int i = 0; i < count; ++i) {
        other->Subscribe(kX, &receiver, kSlot);
        if (i % 2) other->Unsubscribe(kX, &receiver, kSlot);
        else other->Unsubscribe(&receiver);
      }
    };
    pairs(1000);
    before = mallinfo2().uordblks;
    pairs(20000);
    after = mallinfo2().uordblks;
  }).join();
  // A kept entry costs hundreds of bytes: 20000 of them would be megabytes.
  EXPECT_LT(after, before + 1024 * 1024) << "heap grew from " << before << " to " << after;
  // The subscription still works after all that.
  ASSERT_TRUE(other->Subscribe(kX, &receiver, kSlot));
  ASSERT_TRUE(owner->SetValue(kX, 1));
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 1; }));
  other->Unsubscribe(&receiver);
}

TEST_F(ThreadsTest, ReaderSeesWholeValuesWhileAnotherThreadWrites) {
  // Numbers are read without the store's lock: each read is one of the
  // values written, never a mix, also while the record comes and goes and
  // turns into a text and back.
  ASSERT_TRUE(owner->TakeOwnership(kX));
  ASSERT_TRUE(owner->SetValue(kX, 1.0));
  const VariableReader reader(other, {kX});
  // Reads of the missing record log each time: not wanted by the thousand.
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      switch (i % 4) {
        case 0: owner->SetValue(kX, 1.0); break;
        case 1: owner->SetValue(kX, 1e300); break;
        case 2: owner->SetValue(kX, "text"); break;
        case 3:
          owner->ReleaseOwnership(kX);
          owner->Reference(kX);
          owner->Dereference(kX);  // the record goes
          owner->TakeOwnership(kX);
          break;
      }
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    double number = 0;
    VariableValues values(1, &number);
    reader.Read(values);
    if (values.IsDouble(0)) {
      ASSERT_TRUE(values.Double(0) == 1.0 || values.Double(0) == 1e300) << values.Double(0);
    } else {
      const QVariant v = values.Variant(0);
      ASSERT_TRUE(!v.isValid() || v == QVariant("text") || v == QVariant(1.0) || v == QVariant(1e300)) << v.typeName();
    }
    ++reads;
  }
  writer.join();
  qInstallMessageHandler(previous);
}
