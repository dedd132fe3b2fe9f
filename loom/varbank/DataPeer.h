/*
 * Declares the peer that stands between a component and the store of shared variables. Callers
 * work through IDataPeer; this class implements it by passing operations on to the store and
 * checks slot texts with FindSlot on the way. MetaDataPeer builds on it and also reaches the store
 * directly through Store().
 */
#pragma once

#include <QMetaMethod>

#include "loom/varbank/IDataPeer.h"

class VariableAccessHandler;

// Forwards every operation to the store with itself as the calling peer. It
// keeps no state of its own, so it may be used from any thread.
class DataPeer : public IDataPeer {
 public:
  // The store is borrowed: it has to live longer than the peer, whose destructor still calls it.
  explicit DataPeer(VariableAccessHandler* store);
  ~DataPeer() override;

  bool CopyValueToAdapter(const VariableIdentifier& identifier, QObject* adapter) override;
  bool CopyValueFromAdapter(const VariableIdentifier& identifier, QObject* adapter, int flags) override;
  // A default argument comes from the static type used for the call, not from the override that
  // runs, so the defaults here must match those in IDataPeer.
  QVariant GetValue(const VariableIdentifier& identifier, const QVariant& defaultValue = QVariant()) override;
  bool SetValue(const VariableIdentifier& identifier, const QVariant& value, int flags = NoChangeValueFlags) override;
  bool IncreaseValue(const VariableIdentifier& identifier, int flags = NoChangeValueFlags) override;
  bool TakeOwnership(const VariableIdentifiers& identifiers) override;
  bool TakeOwnership(const VariableIdentifier& identifier) override;
  bool ReleaseOwnership(const VariableIdentifiers& identifiers) override;
  bool ReleaseOwnership(const VariableIdentifier& identifier) override;
  bool Subscribe(const VariableIdentifiers& identifiers, QObject* receiver, const char* slot) override;
  bool Subscribe(const VariableIdentifier& identifier, QObject* receiver, const char* slot) override;
  bool Unsubscribe(QObject* receiver) override;
  bool Unsubscribe(const VariableIdentifiers& identifiers, QObject* receiver, const char* slot) override;
  bool Unsubscribe(const VariableIdentifier& identifier, QObject* receiver, const char* slot) override;
  void Reference(const VariableIdentifiers& identifiers) override;
  void Reference(const VariableIdentifier& identifier) override;
  bool Dereference(const VariableIdentifiers& identifiers) override;
  bool Dereference(const VariableIdentifier& identifier) override;
  bool ProvideOnRequest(const VariableIdentifier& identifier, QObject* provider, const char* getter,
                        const char* setter = nullptr) override;
  // Kept to satisfy the interface: this overload and the interval and timeout forms below log a
  // warning and return false.
  bool ProvideOnRequest(const VariableIdentifier& identifier, QObject* provider, int interval) override;
  bool ProvideOnInterval(const VariableIdentifier& identifier, QObject* provider, const char* getter,
                         int interval) override;
  bool ProvideOnTimeout(const VariableIdentifier& identifier, QObject* provider, const char* getter,
                        int timeout) override;
  void WaitUntilDone() override;
  bool StopProviding(const VariableIdentifier& identifier) override;
  QVariant GetValue(const VariableIdentifier& identifier, const QVariant& parameters,
                    const QVariant& defaultValue) override;
  bool SetValue(const VariableIdentifier& identifier, const QVariant& parameters, const QVariant& value,
                int flags) override;
  bool RemoveElement(const VariableIdentifier& identifier, const QVariant& parameters, int flags) override;

  // Needs the SLOT() form with its leading code character. A failed lookup is logged, so callers
  // can simply return false.
  virtual bool FindSlot(const QObject* object, const char* text, QMetaMethod& method);

 protected:
  friend class VariableReader;
  // For work that no peer operation covers, such as the AllValues() snapshot in MetaDataPeer.
  VariableAccessHandler* Store() const { return m_store; }

 private:
  // Set once by the constructor. The destructor accepts null, but the forwarding operations need a
  // store.
  VariableAccessHandler* m_store;
};
