/*
 * Ties a receiver and its slot to the peer that subscribed, and tells whether a given request
 * means this entry.
 */
#include "loom/varbank/MetaMethodWrapper.h"

#include <QDebug>

MetaMethodWrapper::MetaMethodWrapper(QObject* receiver, const QMetaMethod& method, const IDataPeer* peer)
    : m_target(std::make_shared<SubscriptionTarget>(receiver, method)), m_peer(peer), m_receiverAddress(receiver) {
  if (receiver && !m_target->callable) {
    qWarning().noquote() << "MetaMethodWrapper: the slot" << method.methodSignature()
                         << "cannot take (VariableIdentifier, QVariant); it is never called.";
  }
}

// Other holders of the shared target can outlive this object; the cleared flag marks the
// subscription as ended for them.
MetaMethodWrapper::~MetaMethodWrapper() { m_target->subscribed.store(false, std::memory_order_release); }

bool MetaMethodWrapper::Matches(const QObject* receiver, const QMetaMethod& method, const IDataPeer* peer) const {
  if (!receiver || receiver != m_target->receiver.data()) return false;
  const QMetaMethod& own = m_target->method;
  // An invalid method, like a null peer on the next line, acts as a wildcard.
  const bool sameMethod = !method.isValid() || !own.isValid() || method.methodSignature() == own.methodSignature();
  const bool samePeer = !peer || !m_peer || peer == m_peer;
  return sameMethod && samePeer;
}

bool MetaMethodWrapper::BelongsTo(const QObject* receiver, const IDataPeer* peer) const {
  // Here the peer must match exactly, while a null receiver stands for any, even one already
  // destroyed.
  return peer == m_peer && (!receiver || receiver == m_target->receiver.data());
}
