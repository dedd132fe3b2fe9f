#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;

// One subscription: its Notify signal reaches the receiver's slot as a queued
// call in the receiver's thread.
class MetaMethodWrapper : public QObject {
  Q_OBJECT
 public:
  MetaMethodWrapper(QObject* receiver, const QMetaMethod& method, const IDataPeer* peer);

  bool Matches(const QObject* receiver, const QMetaMethod& method, const IDataPeer* peer) const;
  bool BelongsTo(const QObject* receiver, const IDataPeer* peer) const;
  const IDataPeer* Peer() const { return m_peer; }
  QObject* Receiver() const { return m_receiver; }
  const QMetaMethod& Method() const { return m_method; }

 signals:
  void Notify(VariableIdentifier identifier, QVariant value);

 private:
  QObject* m_receiver;
  QMetaMethod m_method;
  const IDataPeer* m_peer;
};
