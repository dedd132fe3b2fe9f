/*
 * Publishes the peer count and the variable names as shared variables, using the DataPeer
 * operations on its own account. The factory hands in each new count through SetPeerCount, while
 * the names are collected again when a write to the trigger variable reaches OnNotify. Both paths
 * write under m_mutex, so an older count cannot overwrite a newer one.
 */
#include "loom/varbank/MetaDataPeer.h"

#include <QDebug>

#include "loom/varbank/VariableAccessHandler.h"

MetaDataPeer::MetaDataPeer(VariableAccessHandler* store) : DataPeer(store) { Initialize(); }

MetaDataPeer::~MetaDataPeer() = default;

void MetaDataPeer::Initialize() {
  qDebug() << "MetaDataPeer::Initialize";
  // The leading 1 is the code character that SLOT() would add.
  Subscribe(m_updateTrigger, this, "1OnNotify(VariableIdentifier)");
  TakeOwnership(m_peerCount);
  TakeOwnership(m_variableList);
  TakeOwnership(m_variableNames);
  qDebug() << "MetaDataPeer::Initialize completed";
}

void MetaDataPeer::SetPeerCount(int count) {
  QMutexLocker lock(&m_mutex);
  if (count == m_count) return;
  m_count = count;
  SetValue(m_peerCount, QVariant(m_count), NoChangeValueFlags);
}

void MetaDataPeer::OnNotify(VariableIdentifier identifier) {
  qDebug().noquote() << "MetaDataPeer::OnNotify, identifier: " << identifier.GetName();
  if (identifier == m_updateTrigger) {
    // The snapshot may wait for a provider's thread, and that thread may be
    // creating or deleting a peer, which needs this mutex: take it first.
    const QHash<VariableIdentifier, QVariant> values = Store()->AllValues();
    QMutexLocker lock(&m_mutex);
    SetValue(m_peerCount, QVariant(m_count), NoChangeValueFlags);
    m_names.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it) m_names.append(QString(it.key()));
    m_names.sort();
    m_names.removeDuplicates();
    SetValue(m_variableNames, QVariant(m_names), NoChangeValueFlags);
    QStringList braced;
    braced.reserve(m_names.size());
    // With @A:x and @B:y the published text is "{@A:x}, {@B:y}".
    for (const QString& name : std::as_const(m_names)) braced.append(QStringLiteral("{%1}").arg(name));
    SetValue(m_variableList, QVariant(braced.join(QStringLiteral(", "))), NoChangeValueFlags);
  }
  qDebug() << "MetaDataPeer::OnNotify completed";
}
