// The store's rules as seen through data peers: element keys, ownership,
// references, garbage collection and subscriptions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <limits>

#include "VarbankTestObjects.h"
#include "loom/varbank/IDataPeerFactory.h"

using namespace vbtest;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    factory = &LOOM_DataPeerFactory(false);
    a = factory->CreateDataPeer();
    b = factory->CreateDataPeer();
  }
  void TearDown() override { LOOM_ShutDownDataPeerFactory(); }

  IDataPeerFactory* factory = nullptr;
  IDataPeer* a = nullptr;
  IDataPeer* b = nullptr;
  MessageLog log;
};

const VariableIdentifier kX("@Test:x");
const VariableIdentifier kY("@Test:y");

}  // namespace

TEST_F(StoreTest, ElementKeysOnListsAndMaps) {
  ASSERT_TRUE(a->TakeOwnership(kX));
  ASSERT_TRUE(a->SetValue(kX, QVariantList{"a", "b"}));
  struct Step {
    QVariant key;
    QVariant value;
    bool ok;
  } steps[] = {
      {2, "c", true},        // appends
      {4, "e", false},       // beyond the end
      {-1, "z", false},
      {"x", "A", true},      // a non-numeric text addresses element 0
  };
  for (const Step& s : steps) EXPECT_EQ(a->SetValue(kX, s.key, s.value, 0), s.ok) << s.key.toString().toStdString();
  EXPECT_EQ(a->GetValue(kX), QVariant(QVariantList{"A", "b", "c"}));
  EXPECT_EQ(a->GetValue(kX, 1, "dflt"), QVariant("b"));
  EXPECT_EQ(a->GetValue(kX, 5, "dflt"), QVariant("dflt"));
  EXPECT_FALSE(a->RemoveElement(kX, 3, 0));
  EXPECT_TRUE(a->RemoveElement(kX, 2, 0));
  EXPECT_FALSE(a->RemoveElement(kX, QVariant(), 0));
  EXPECT_FALSE(log.Contains("cannot be"));  // range failures are silent

  // A string list stays one for text elements and turns into a list otherwise.
  ASSERT_TRUE(a->SetValue(kX, QStringList{"p", "q"}));
  ASSERT_TRUE(a->SetValue(kX, 0, "r", 0));
  EXPECT_EQ(a->GetValue(kX).typeId(), QMetaType::QStringList);
  ASSERT_TRUE(a->SetValue(kX, 1, QVariantMap{{"k", 1}}, 0));
  EXPECT_EQ(a->GetValue(kX).typeId(), QMetaType::QVariantList);

  ASSERT_TRUE(a->SetValue(kX, QVariantMap{{"one", 1}}));
  EXPECT_TRUE(a->SetValue(kX, "two", 2, 0));
  EXPECT_EQ(a->GetValue(kX, "two", QVariant()), QVariant(2));
  EXPECT_EQ(a->GetValue(kX, "three", "none"), QVariant("none"));
  EXPECT_TRUE(a->RemoveElement(kX, "two", 0));
  EXPECT_FALSE(a->RemoveElement(kX, "two", 0));

  // A key on a value that does not hold elements is an error with a message.
  ASSERT_TRUE(a->TakeOwnership(kY));
  EXPECT_FALSE(a->SetValue(kY, 0, "v", 0));
  EXPECT_TRUE(log.Contains("StoredVariable::SetValue The element"));
  EXPECT_TRUE(log.Contains("cannot be set"));
}

TEST_F(StoreTest, IncreaseValue) {
  ASSERT_TRUE(a->TakeOwnership(kX));
  struct Case {
    QVariant start;
    bool ok;
    QVariant result;
  } cases[] = {
      {QVariant(), true, 1}, {41, true, 42}, {"41", true, 42}, {"abc", true, 1}, {QVariantList{1}, false, QVariantList{1}},
      // Past the largest int the count wraps around instead of overflowing.
      {std::numeric_limits<int>::max(), true, std::numeric_limits<int>::min()},
  };
  for (const Case& c : cases) {
    if (c.start.isValid()) ASSERT_TRUE(a->SetValue(kX, c.start));
    else ASSERT_TRUE(a->SetValue(kX, QVariant()));
    EXPECT_EQ(a->IncreaseValue(kX), c.ok) << c.start.toString().toStdString();
    EXPECT_EQ(a->GetValue(kX), c.result);
  }
}

TEST_F(StoreTest, OwnershipDecidesWhoWrites) {
  ASSERT_TRUE(a->TakeOwnership(kX));
  EXPECT_FALSE(b->TakeOwnership(kX));
  EXPECT_TRUE(a->TakeOwnership(kX));  // again: true, with a warning
  EXPECT_TRUE(log.Contains("while this dataPeer already was the owner!"));
  EXPECT_TRUE(a->SetValue(kX, 1));
  log.Clear();
  EXPECT_FALSE(b->SetValue(kX, 2));
  EXPECT_TRUE(log.Messages().isEmpty());  // a refused write says nothing
  EXPECT_EQ(a->GetValue(kX), QVariant(1));
  EXPECT_TRUE(b->SetValue(kX, 3, IgnoreOwnership));
  EXPECT_TRUE(log.Contains("IgnoreOwnership flag used to override value"));
  EXPECT_EQ(a->GetValue(kX), QVariant(3));
  EXPECT_FALSE(b->ReleaseOwnership(kX));
  EXPECT_TRUE(log.Contains("which is owned by another data-peer!"));
  EXPECT_FALSE(b->ReleaseOwnership(VariableIdentifier("@Test:none")));

  // Released, the value stays although nothing uses the variable any more.
  EXPECT_TRUE(a->ReleaseOwnership(kX));
  EXPECT_TRUE(log.Contains("Did not garbage collect"));
  EXPECT_EQ(b->GetValue(kX), QVariant(3));
  EXPECT_TRUE(b->SetValue(kX, 4));
}

TEST_F(StoreTest, WritesNeedAnExistingVariableOrASubscriber) {
  EXPECT_FALSE(a->SetValue(kX, 1));
  EXPECT_TRUE(log.Contains("VariableAccessHandler::SetValue The variable "));
  EXPECT_FALSE(a->IncreaseValue(kX));
  EXPECT_TRUE(log.Contains("VariableAccessHandler::IncreaseValue The variable "));
  EXPECT_EQ(a->GetValue(kX, "dflt"), QVariant("dflt"));
  EXPECT_TRUE(log.Contains("VariableAccessHandler::GetValue The variable "));

  Receiver receiver;
  ASSERT_TRUE(b->Subscribe(kX, &receiver, SLOT(OnChanged(VariableIdentifier, QVariant))));
  EXPECT_EQ(receiver.Count(), 0);  // subscribing sends no value
  EXPECT_TRUE(a->SetValue(kX, 7));
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 1; }));
  EXPECT_EQ(receiver.Calls()[0].identifier, kX);
  EXPECT_EQ(receiver.Calls()[0].value, QVariant(7));
  EXPECT_EQ(a->GetValue(kX), QVariant(7));

  // Unsubscribed and unowned, the variable is collected.
  ASSERT_TRUE(b->Unsubscribe(kX, &receiver, SLOT(OnChanged(VariableIdentifier, QVariant))));
  EXPECT_EQ(a->GetValue(kX, "gone"), QVariant("gone"));
}

TEST_F(StoreTest, ReferencesKeepVariablesAlive) {
  a->Reference(kX);
  a->Reference(kX);
  ASSERT_TRUE(b->SetValue(kX, 5));
  EXPECT_FALSE(a->Dereference(kX));  // one reference remains
  EXPECT_EQ(b->GetValue(kX), QVariant(5));
  EXPECT_TRUE(a->Dereference(kX));  // collected
  EXPECT_EQ(b->GetValue(kX, "gone"), QVariant("gone"));

  log.Clear();
  EXPECT_TRUE(a->Dereference(kX));
  EXPECT_TRUE(log.Contains("VariableAccessHandler::Dereference The variable "));
  b->Reference(kY);
  EXPECT_TRUE(a->Dereference(kY));
  EXPECT_TRUE(log.Contains("but the reference counter was already 0."));

  // A set: one missing variable and one that stays in use give false.
  VariableIdentifiers both(QList<VariableIdentifier>{VariableIdentifier("@Test:missing"), kY});
  b->Reference(kY);
  EXPECT_FALSE(b->Dereference(both));
  EXPECT_TRUE(VariableIdentifiers().isEmpty());
  EXPECT_TRUE(b->Dereference(VariableIdentifiers()));
}

TEST_F(StoreTest, SubscriptionsAndNotifySelf) {
  Receiver receiver;
  const char* slot = SLOT(OnChanged(VariableIdentifier, QVariant));
  ASSERT_TRUE(a->TakeOwnership(kX));
  ASSERT_TRUE(a->Subscribe(kX, &receiver, slot));
  ASSERT_TRUE(a->Subscribe(kX, &receiver, slot));  // duplicate: true, one entry
  EXPECT_EQ(log.Count("Prevented duplicate subscription of "), 1);

  EXPECT_TRUE(a->SetValue(kX, 1));  // own subscription skipped
  QCoreApplication::processEvents();
  EXPECT_EQ(receiver.Count(), 0);
  EXPECT_TRUE(a->SetValue(kX, 2, NotifySelf));
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 1; }));

  ASSERT_TRUE(b->Subscribe(kX, &receiver, slot));  // same receiver through another peer
  EXPECT_TRUE(a->SetValue(kX, 3));
  EXPECT_TRUE(a->SetValue(kX, 3));  // the same value notifies again
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 3; }));
  EXPECT_TRUE(a->SetValue(kX, 4, NotifySelf));
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 5; }));

  // A slot with fewer arguments is called too.
  Receiver bare;
  ASSERT_TRUE(b->Subscribe(kX, &bare, SLOT(OnBare())));
  EXPECT_TRUE(a->SetValue(kX, 5));
  ASSERT_TRUE(WaitFor([&] { return bare.Count() == 1 && receiver.Count() == 6; }));

  // Without the code character the slot's first letter is lost: no slot.
  EXPECT_FALSE(b->Subscribe(kX, &receiver, "OnChanged(VariableIdentifier,QVariant)"));
  EXPECT_TRUE(log.Contains("does not exist or is not a slot!"));
  EXPECT_FALSE(b->Subscribe(kX, nullptr, slot));
  // A null receiver is refused; it must not stand for "all of the peer's".
  EXPECT_FALSE(b->Unsubscribe(nullptr));
  EXPECT_TRUE(a->SetValue(kX, 5));
  ASSERT_TRUE(WaitFor([&] { return bare.Count() == 2 && receiver.Count() == 7; }));

  EXPECT_TRUE(b->Unsubscribe(&receiver));
  EXPECT_TRUE(b->Unsubscribe(&bare));
  EXPECT_TRUE(a->SetValue(kX, 6, NotifySelf));
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 8; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(receiver.Count(), 8);  // only a's subscription is left
  EXPECT_EQ(bare.Count(), 2);
}

TEST_F(StoreTest, DestroyedReceiverLeavesNoEntryBehind) {
  // A new receiver built where a destroyed one stood is a new subscriber,
  // not a duplicate of the dead one.
  ASSERT_TRUE(a->TakeOwnership(kX));
  log.Clear();
  alignas(Receiver) unsigned char room[sizeof(Receiver)];
  auto* first = new (room) Receiver;
  ASSERT_TRUE(b->Subscribe(kX, first, SLOT(OnChanged(VariableIdentifier, QVariant))));
  first->~Receiver();
  auto* second = new (room) Receiver;
  ASSERT_TRUE(b->Subscribe(kX, second, SLOT(OnChanged(VariableIdentifier, QVariant))));
  EXPECT_FALSE(log.Contains("Prevented duplicate subscription of "));
  EXPECT_TRUE(a->SetValue(kX, 1));
  ASSERT_TRUE(WaitFor([&] { return second->Count() == 1; }));
  EXPECT_TRUE(b->Unsubscribe(second));
  second->~Receiver();
}

TEST_F(StoreTest, ObsoleteOperationsRefuse) {
  Receiver r;
  EXPECT_FALSE(a->CopyValueToAdapter(kX, &r));
  EXPECT_FALSE(a->CopyValueFromAdapter(kX, &r, 0));
  EXPECT_FALSE(a->ProvideOnRequest(kX, &r, 10));
  EXPECT_FALSE(a->ProvideOnInterval(kX, &r, SLOT(OnBare()), 10));
  EXPECT_FALSE(a->ProvideOnTimeout(kX, &r, SLOT(OnBare()), 10));
  a->WaitUntilDone();
  EXPECT_TRUE(log.Contains("DataPeer::WaitUntilDone is obsolete."));
  EXPECT_TRUE(log.Contains("This version of DataPeer::ProvideOnRequest is obsolete."));
}
