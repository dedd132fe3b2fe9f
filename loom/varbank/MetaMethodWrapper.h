#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;

// One subscription: its Notify signal reaches the receiver's slot as a queued
// call in the receiver's thread. It receives no events itself, so the store
// deletes it directly from any thread once it is out of the table. The
// receiver is watched: once it is destroyed the entry matches nothing and is
// pruned, even when a new object takes the same address.
class MetaMethodWrapper : public QObject {
  Q_OBJECT
 public:
  MetaMethodWrapper(QObject* receiver, const QMetaMethod& method, const IDataPeer* peer);

  bool Matches(const QObject* receiver, const QMetaMethod& method, const IDataPeer* peer) const;
  bool BelongsTo(const QObject* receiver, const IDataPeer* peer) const;
  const IDataPeer* Peer() const { return m_peer; }
  QObject* Receiver() const { return m_receiver.data(); }
  bool ReceiverGone() const { return m_receiver.isNull(); }
  const QMetaMethod& Method() const { return m_method; }

 signals:
  void Notify(VariableIdentifier identifier, QVariant value);

 private:
  QPointer<QObject> m_receiver;
  QMetaMethod m_method;
  const IDataPeer* m_peer;
};
