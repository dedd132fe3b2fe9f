#pragma once

#include <QEvent>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <atomic>
#include <memory>

#include "loom/types/VariableIdentifier.h"

class QThread;

// What a notification needs of one subscription, shared between the table
// entry and the notifications in flight: the entry may leave the table, or
// its receiver go, while a notification waits in the receiver's thread.
struct SubscriptionTarget {
  SubscriptionTarget(QObject* receiver, const QMetaMethod& method);

  QPointer<QObject> receiver;
  QMetaMethod method;
  // The receiver's thread, followed when a delivery finds it moved.
  std::atomic<QThread*> thread;
  // Cleared when the entry leaves the table: a notification still queued
  // for it is then dropped, as a queued call is when its connection goes.
  std::atomic<bool> subscribed{true};
  // The slot takes the identifier and the value, the identifier only, or
  // nothing; any other slot is never called.
  bool callable = false;
};

// Delivers one change to every subscription of one receiver thread with a
// single event: a change read by many receivers of a form wakes their thread
// once, not once per receiver.
class ThreadNotifier : public QObject {
  Q_OBJECT
 public:
  using Targets = QList<std::shared_ptr<SubscriptionTarget>>;

  // Queues the delivery in the thread; targets keep the store's order.
  static void Post(QThread* thread, const VariableIdentifier& identifier, const QVariant& value, Targets targets);

 protected:
  bool event(QEvent* event) override;

 private:
  ThreadNotifier() = default;
  static void Deliver(const VariableIdentifier& identifier, const QVariant& value, const Targets& targets);
};
