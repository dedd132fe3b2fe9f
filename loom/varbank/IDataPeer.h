/*
 * Sets out what a component can do with shared variables, each named by a VariableIdentifier: read
 * and write them, own, reference, subscribe to and provide them. Overloads that take
 * VariableIdentifiers do the same for a set. Peers come from IDataPeerFactory::CreateDataPeer and
 * go back through DeleteDataPeer; DataPeer is the implementation behind them.
 */
#pragma once

#include <QObject>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"
#include "loom/types/VariableIdentifiers.h"
#include "loom/varbank/ChangeValueFlags.h"
#include "loom/varbank/VarbankExport.h"

// A component's handle on the shared variables of the process. Every operation
// counts this peer as the caller: it becomes the owner, the reference holder,
// the subscriber or the provider, and deleting the peer releases all of that.
// Slot texts are in SLOT() notation: the code character "1" and the signature.
class VARBANK_EXPORT IDataPeer {
 public:
  // Virtual because the factory deletes peers through this type. Users must not delete a peer
  // themselves: the factory would keep the pointer in its list and delete it again in DeleteAll.
  virtual ~IDataPeer() {}
  virtual bool CopyValueToAdapter(const VariableIdentifier& identifier, QObject* adapter) = 0;
  virtual bool CopyValueFromAdapter(const VariableIdentifier& identifier, QObject* adapter, int flags) = 0;
  virtual QVariant GetValue(const VariableIdentifier& identifier, const QVariant& defaultValue = QVariant()) = 0;
  // Flags are bits and can be combined: NotifySelf | IgnoreOwnership is 3. In a call with three
  // arguments the third is read as flags, so an element key needs the four-argument overload.
  virtual bool SetValue(const VariableIdentifier& identifier, const QVariant& value,
                        int flags = NoChangeValueFlags) = 0;
  virtual bool IncreaseValue(const VariableIdentifier& identifier, int flags = NoChangeValueFlags) = 0;
  // DataPeer tries each identifier and returns true if all succeeded, so after false some of them
  // may still be owned.
  virtual bool TakeOwnership(const VariableIdentifiers& identifiers) = 0;
  virtual bool TakeOwnership(const VariableIdentifier& identifier) = 0;
  virtual bool ReleaseOwnership(const VariableIdentifiers& identifiers) = 0;
  virtual bool ReleaseOwnership(const VariableIdentifier& identifier) = 0;
  virtual bool Subscribe(const VariableIdentifiers& identifiers, QObject* receiver, const char* slot) = 0;
  // The slot may take fewer arguments than the identifier and the value: MetaDataPeer subscribes
  // one that takes just the identifier.
  virtual bool Subscribe(const VariableIdentifier& identifier, QObject* receiver, const char* slot) = 0;
  virtual bool Unsubscribe(QObject* receiver) = 0;
  virtual bool Unsubscribe(const VariableIdentifiers& identifiers, QObject* receiver, const char* slot) = 0;
  virtual bool Unsubscribe(const VariableIdentifier& identifier, QObject* receiver, const char* slot) = 0;
  virtual void Reference(const VariableIdentifiers& identifiers) = 0;
  virtual void Reference(const VariableIdentifier& identifier) = 0;
  virtual bool Dereference(const VariableIdentifiers& identifiers) = 0;
  virtual bool Dereference(const VariableIdentifier& identifier) = 0;
  // The getter is required; a null setter leaves the variable without a way for other peers to
  // write it.
  virtual bool ProvideOnRequest(const VariableIdentifier& identifier, QObject* provider, const char* getter,
                                const char* setter = nullptr) = 0;
  virtual bool ProvideOnRequest(const VariableIdentifier& identifier, QObject* provider, int interval) = 0;
  virtual bool ProvideOnInterval(const VariableIdentifier& identifier, QObject* provider, const char* getter,
                                 int interval) = 0;
  virtual bool ProvideOnTimeout(const VariableIdentifier& identifier, QObject* provider, const char* getter,
                                int timeout) = 0;
  virtual void WaitUntilDone() = 0;
  virtual bool StopProviding(const VariableIdentifier& identifier) = 0;
  // The parameters are one element key, or an invalid QVariant for the whole value.
  virtual QVariant GetValue(const VariableIdentifier& identifier, const QVariant& parameters,
                            const QVariant& defaultValue) = 0;
  virtual bool SetValue(const VariableIdentifier& identifier, const QVariant& parameters, const QVariant& value,
                        int flags) = 0;
  virtual bool RemoveElement(const VariableIdentifier& identifier, const QVariant& parameters, int flags) = 0;
};
