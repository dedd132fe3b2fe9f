/*
 * Links one client to the data layer in both directions. Subscriptions name this object as
 * receiver, so a change arrives in OnNotify, which sends it to the client's channel as a "Notify"
 * action under the peer's handle. Retire cuts that way back before the object is deleted.
 */
#include "loom/control/RemoteDataPeer.h"

#include <QDebug>

#include "foundation/jsonette/Jsonette.h"
#include "loom/control/ISendIpcData.h"
#include "loom/varbank/IDataPeer.h"

namespace {
// The leading 1 is what Qt's SLOT() macro puts before a signature. The rest has to follow
// OnNotify's parameter types, and subscribing and unsubscribing must use the same text.
const char* const kNotifySlot = "1OnNotify(VariableIdentifier, QVariant)";
}

RemoteDataPeer::RemoteDataPeer(IDataPeer* dataPeer, const QString& clientChannel,
                               const QString& handle, ISendIpcData* sender)
    : m_dataPeer(dataPeer), m_handle(handle), m_clientChannel(clientChannel), m_sender(sender) {}

// Leaves the data peer alone: the server unsubscribes this receiver or has the core delete the
// data peer beforehand.
RemoteDataPeer::~RemoteDataPeer() = default;

bool RemoteDataPeer::Subscribe(const QString& identifier) {
  qDebug().noquote() << "RemoteDataPeer::Subscribe(" << identifier << ")";
  return m_dataPeer->Subscribe(VariableIdentifier(identifier), this, kNotifySlot);
}

bool RemoteDataPeer::Unsubscribe(const QString& identifier) {
  if (identifier.isEmpty()) {
    qDebug() << "RemoteDataPeer::Unsubscribe( all )";
    return m_dataPeer->Unsubscribe(this);
  }
  qDebug().noquote() << "RemoteDataPeer::Unsubscribe(" << identifier << ")";
  return m_dataPeer->Unsubscribe(VariableIdentifier(identifier), this, kNotifySlot);
}

void RemoteDataPeer::OnNotify(VariableIdentifier identifier, QVariant value) {
  if (m_retired.load()) return;
  // The members in the protocol's order: "identifier", then "value".
  JsonMembers parameters;
  parameters.Add("identifier", identifier.ToString()).Add("value", value);
  qDebug().noquote() << "RemoteDataPeer::OnNotify(" << identifier.ToString() << ", "
                     << value.toString() << ")";
  // False also when the client's reply holds no true "Return"; the notification is then not
  // repeated.
  if (!m_sender->SendIpcData(m_clientChannel, m_handle, "Notify",
                             QVariant::fromValue(parameters)))
    qWarning().noquote() << "Could not send notification for " << identifier.ToString()
                         << " to: " << m_clientChannel;
}
