#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <memory>

#include "loom/varbank/ThreadNotifier.h"

class IDataPeer;

// One subscription. A change reaches the receiver's slot as a queued call in
// the receiver's thread, through that thread's notifier together with the
// thread's other subscriptions. It receives no events itself, so the store
// deletes it directly from any thread once it is out of the table. The
// receiver is watched: once it is destroyed the entry matches nothing and is
// pruned, even when a new object takes the same address.
class MetaMethodWrapper : public QObject {
  Q_OBJECT
 public:
  MetaMethodWrapper(QObject* receiver, const QMetaMethod& method, const IDataPeer* peer);
  ~MetaMethodWrapper() override;

  bool Matches(const QObject* receiver, const QMetaMethod& method, const IDataPeer* peer) const;
  bool BelongsTo(const QObject* receiver, const IDataPeer* peer) const;
  const IDataPeer* Peer() const { return m_peer; }
  QObject* Receiver() const { return m_target->receiver.data(); }
  bool ReceiverGone() const { return m_target->receiver.isNull(); }
  // The receiver's address as subscribed, kept after the receiver is gone.
  const QObject* ReceiverAddress() const { return m_receiverAddress; }
  const QMetaMethod& Method() const { return m_target->method; }
  const std::shared_ptr<SubscriptionTarget>& Target() const { return m_target; }

 private:
  std::shared_ptr<SubscriptionTarget> m_target;
  const IDataPeer* m_peer;
  const QObject* m_receiverAddress;
};
