#pragma once

#include <QHash>
#include <QMetaMethod>
#include <QMultiHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QVariant>
#include <atomic>
#include <utility>

#include "loom/types/VariableIdentifier.h"
#include "loom/varbank/TableLock.h"

class IDataPeer;
class IVariableDataHandler;
class MetaMethodWrapper;
class SharedVariable;

// The store of every shared variable of the process. Lock order: table lock,
// then notification mutex, then subscription mutex, then the table of the
// receiver threads' notifiers; no thread waits for the table lock while
// holding any of the others. Calls into a provider's thread are made with no
// store lock held, so a provider may use the store itself.
class VariableAccessHandler : public QObject {
  Q_OBJECT
 public:
  VariableAccessHandler();
  ~VariableAccessHandler() override;

  virtual bool TakeOwnership(const VariableIdentifier& identifier, const IDataPeer* peer);
  virtual bool ReleaseOwnership(const VariableIdentifier& identifier, const IDataPeer* peer);
  virtual void Subscribe(const VariableIdentifier& identifier, const IDataPeer* peer, QObject* receiver,
                         const QMetaMethod& method);
  virtual void UnsubscribeReceiver(QObject* receiver, const IDataPeer* peer);
  virtual void Unsubscribe(const VariableIdentifier& identifier, const IDataPeer* peer, QObject* receiver,
                           const QMetaMethod& method);
  virtual void UnsubscribeAll(const IDataPeer* peer);
  virtual void Reference(const VariableIdentifier& identifier, const IDataPeer* peer);
  virtual bool Dereference(const VariableIdentifier& identifier, const IDataPeer* peer);
  virtual QVariant GetValue(const VariableIdentifier& identifier, const QVariant& parameters,
                            const QVariant& defaultValue);
  virtual bool SetValue(const VariableIdentifier& identifier, const QVariant& parameters, const IDataPeer* peer,
                        const QVariant& value, int flags);
  virtual bool IncreaseValue(const VariableIdentifier& identifier, const IDataPeer* peer, int flags);
  virtual bool RemoveElement(const VariableIdentifier& identifier, const QVariant& parameters,
                             const IDataPeer* peer, int flags);
  virtual bool ProvideOnRequest(const VariableIdentifier& identifier, const IDataPeer* peer, QObject* provider,
                                const QMetaMethod& getter, const QMetaMethod& setter);
  virtual bool StopProviding(const VariableIdentifier& identifier, const IDataPeer* peer);
  virtual void StopNotifications();
  virtual QHash<VariableIdentifier, QVariant> AllValues();
  virtual void ReleaseAllOwnerships(const IDataPeer* peer);
  virtual void ReleaseAllReferences(const IDataPeer* peer);
  virtual void StopAllProviding(const IDataPeer* peer);
  virtual bool IsInUse(const VariableIdentifier& identifier, bool forWrite);
  virtual bool CollectGarbage(const VariableIdentifier& identifier);
  virtual void RemoveVariable(const VariableIdentifier& identifier);
  virtual bool Contains(const VariableIdentifier& identifier);
  virtual SharedVariable* FindVariable(const VariableIdentifier& identifier, bool forWrite);
  virtual SharedVariable* GetOrCreateVariable(const VariableIdentifier& identifier,
                                              const IVariableDataHandler* holder);
  virtual void Notify(const VariableIdentifier& identifier, const QVariant& value, const IDataPeer* peer,
                      int flags);

  // Changes whenever a record of any store is created or deleted, so that a
  // record's location remembered under an older number is never trusted.
  static quint64 RecordGeneration() { return s_recordGeneration.load(std::memory_order_acquire); }

 private:
  friend class VariableReader;
  static std::atomic<quint64> s_recordGeneration;

  enum class WriteKind { Set, Increase, Remove };
  bool Write(WriteKind kind, const VariableIdentifier& identifier, const QVariant& parameters,
             const IDataPeer* peer, const QVariant& value, int flags);
  bool StopProvidingLocked(const VariableIdentifier& identifier, const IDataPeer* peer);

  QHash<VariableIdentifier, SharedVariable*> m_variables;
  QMultiHash<VariableIdentifier, MetaMethodWrapper*> m_subscriptions;
  // The same entries by receiver and identifier, for the duplicate check of
  // Subscribe: a variable may have hundreds of receivers, while a receiver
  // holds few entries for one variable.
  using ReceiverKey = std::pair<const QObject*, VariableIdentifier>;
  QMultiHash<ReceiverKey, MetaMethodWrapper*> m_byReceiver;
  // Takes an entry leaving the table out of the index; the mutex is held.
  void Forget(const VariableIdentifier& identifier, MetaMethodWrapper* wrapper);
  TableLock m_tableLock;
  QRecursiveMutex m_notificationMutex;
  QRecursiveMutex m_subscriptionMutex;
  bool m_stopped = false;
};
