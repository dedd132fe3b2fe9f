#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QPointer>

#include "loom/varbank/IVariableDataHandler.h"
#include "loom/varbank/SynchronousQueuedSlot.h"

// A holder without a value of its own: reads call the provider's getter and
// writes by other peers its setter, each on the provider's thread while the
// caller waits. Holders of one provision (a holder and its clones) share the
// two forwarders, which go when the last of those holders goes.
class RequestableVariable : public IVariableDataHandler {
 public:
  RequestableVariable(const IDataPeer* providerPeer, QObject* provider, const QMetaMethod& getter,
                      const QMetaMethod& setter, int provisionNumber = -1);
  ~RequestableVariable() override;

  bool IsProvider(const IDataPeer* peer) const override { return peer == m_providerPeer; }
  bool AcceptsWriter(const IDataPeer* peer) const override {
    return m_setter.isValid() || peer == m_providerPeer;
  }
  int Kind() const override { return KindRequestable; }
  IVariableDataHandler* Clone() const override;
  IVariableDataHandler* Merge(const IVariableDataHandler* other) override;
  QVariant GetValue(const QVariant& parameters, const QVariant& defaultValue) const override;
  bool SetValue(const IDataPeer* peer, const QVariant& parameters, const QVariant& value, bool* changed,
                QVariant* newValue) override;
  bool IncreaseValue(const IDataPeer* peer, bool* changed, QVariant* newValue) override;
  bool RemoveElement(const IDataPeer* peer, const QVariant& parameters, bool* changed, QVariant* newValue) override;
  bool KeepsAlive() const override { return true; }
  QString ToString() const override;

 private:
  RequestableVariable(const RequestableVariable& other);

  const IDataPeer* m_providerPeer;
  QPointer<QObject> m_provider;
  QObject* m_providerAddress;  // identity only, for Merge; never dereferenced
  QMetaMethod m_getter;
  QMetaMethod m_setter;
  QPointer<SynchronousQueuedSlot> m_getterForwarder;
  QPointer<SynchronousQueuedSlot> m_setterForwarder;
  int m_provisionNumber;
};
