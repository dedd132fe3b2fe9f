#include "loom/varbank/MetaMethodWrapper.h"

MetaMethodWrapper::MetaMethodWrapper(QObject* receiver, const QMetaMethod& method, const IDataPeer* peer)
    : m_receiver(receiver), m_method(method), m_peer(peer) {
  if (m_receiver) {
    connect(this, QMetaMethod::fromSignal(&MetaMethodWrapper::Notify), receiver, m_method,
            Qt::QueuedConnection);
  }
}

bool MetaMethodWrapper::Matches(const QObject* receiver, const QMetaMethod& method, const IDataPeer* peer) const {
  if (!receiver || receiver != m_receiver.data()) return false;
  const bool sameMethod = !method.isValid() || !m_method.isValid() ||
                          method.methodSignature() == m_method.methodSignature();
  const bool samePeer = !peer || !m_peer || peer == m_peer;
  return sameMethod && samePeer;
}

bool MetaMethodWrapper::BelongsTo(const QObject* receiver, const IDataPeer* peer) const {
  return peer == m_peer && (!receiver || receiver == m_receiver.data());
}
