#include "loom/varbank/ThreadNotifier.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QThread>

namespace {

const QEvent::Type kDeliveryEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class DeliveryEvent : public QEvent {
 public:
  DeliveryEvent(const VariableIdentifier& identifier, const QVariant& value, ThreadNotifier::Targets targets)
      : QEvent(kDeliveryEvent), identifier(identifier), value(value), targets(std::move(targets)) {}
  VariableIdentifier identifier;
  QVariant value;
  ThreadNotifier::Targets targets;
};

// One notifier per receiver thread, shared by every store of the process.
// The mutex is taken last: nothing else is locked while it is held.
struct Registry {
  QMutex mutex;
  QHash<QThread*, ThreadNotifier*> notifiers;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // outlives every thread's end
  return *registry;
}

}  // namespace

SubscriptionTarget::SubscriptionTarget(QObject* receiver, const QMetaMethod& method)
    : receiver(receiver), method(method), thread(receiver ? receiver->thread() : nullptr) {
  // The leading parameters the slot declares must be the identifier and the
  // value, in that order, as a queued connection of the change would check.
  const int count = method.parameterCount();
  callable = method.isValid() && count <= 2 &&
             (count < 1 || method.parameterMetaType(0) == QMetaType::fromType<VariableIdentifier>()) &&
             (count < 2 || method.parameterMetaType(1) == QMetaType::fromType<QVariant>());
}

void ThreadNotifier::Post(QThread* thread, const VariableIdentifier& identifier, const QVariant& value,
                          Targets targets) {
  if (!thread || targets.isEmpty()) return;
  Registry& registry = TheRegistry();
  QMutexLocker lock(&registry.mutex);
  ThreadNotifier*& notifier = registry.notifiers[thread];
  if (!notifier) {
    notifier = new ThreadNotifier;
    notifier->moveToThread(thread);
    // The thread's end takes its notifier along, before the thread object
    // can go and another take its address. The deletion runs in the ending
    // thread, with the notifications that never ran.
    ThreadNotifier* created = notifier;
    QObject::connect(
        thread, &QThread::finished, created,
        [created, thread] {
          {
            Registry& r = TheRegistry();
            QMutexLocker inner(&r.mutex);
            if (r.notifiers.value(thread) == created) r.notifiers.remove(thread);
          }
          created->deleteLater();
        },
        Qt::DirectConnection);
  }
  QCoreApplication::postEvent(notifier, new DeliveryEvent(identifier, value, std::move(targets)));
}

bool ThreadNotifier::event(QEvent* event) {
  if (event->type() != kDeliveryEvent) return QObject::event(event);
  const auto* delivery = static_cast<const DeliveryEvent*>(event);
  Deliver(delivery->identifier, delivery->value, delivery->targets);
  return true;
}

void ThreadNotifier::Deliver(const VariableIdentifier& identifier, const QVariant& value, const Targets& targets) {
  QThread* here = QThread::currentThread();
  for (const std::shared_ptr<SubscriptionTarget>& target : targets) {
    // Checked before each call: an earlier slot of the same change may have
    // deleted this receiver or ended its subscription.
    if (!target->callable || !target->subscribed.load(std::memory_order_acquire)) continue;
    QObject* receiver = target->receiver.data();
    if (!receiver) continue;
    if (receiver->thread() != here) {
      // Moved to another thread since the change was queued: follow it.
      QThread* now = receiver->thread();
      target->thread.store(now, std::memory_order_release);
      Post(now, identifier, value, Targets{target});
      continue;
    }
    // A slot receives its arguments as constant references or copies.
    void* argv[3] = {nullptr, const_cast<VariableIdentifier*>(&identifier), const_cast<QVariant*>(&value)};
    QMetaObject::metacall(receiver, QMetaObject::InvokeMetaMethod, target->method.methodIndex(), argv);
  }
}
