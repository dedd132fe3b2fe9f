/*
 * Keeps a table of variable records and a separate table of subscriptions, each under its own
 * lock, and carries every accepted change from the one to the other. A write finds the record
 * under the table's write lock, lets it apply the change and then queues one delivery per receiver
 * thread. Records appear on demand and are collected once no subscription and nothing in the
 * record itself keeps them. Values supplied by a provider are fetched through a clone of the
 * holder after the table lock is let go. Methods here call each other with the write lock already
 * held, so that lock has to admit its own holder again.
 */
#include "loom/varbank/VariableAccessHandler.h"

#include <QDebug>
#include <QMetaType>
#include <QThread>
#include <QVarLengthArray>
#include <algorithm>
#include <memory>
#include <mutex>

#include "loom/types/VariableIdentifiers.h"
#include "loom/varbank/ChangeValueFlags.h"
#include "loom/varbank/MetaMethodWrapper.h"
#include "loom/varbank/RequestableVariable.h"
#include "loom/varbank/SharedVariable.h"

namespace {

void RegisterIdentifierTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qRegisterMetaType<VariableIdentifier>("VariableIdentifier");
    qRegisterMetaType<VariableIdentifiers>("VariableIdentifiers");
  });
}

}  // namespace

// One counter serves all stores, so a record created in one store also makes the locations
// remembered for another look stale; that costs a reader no more than a fresh lookup.
std::atomic<quint64> VariableAccessHandler::s_recordGeneration{1};

VariableAccessHandler::VariableAccessHandler() {
  qRegisterMetaType<QVariant>("QVariant");
  qRegisterMetaType<QVariant*>("QVariant*");
  qRegisterMetaType<bool*>("bool*");
  RegisterIdentifierTypes();
}

VariableAccessHandler::~VariableAccessHandler() {
  {
    TableLock::Writer lock(m_tableLock);
    // Advanced before the records are deleted, so a location remembered under the old number no
    // longer matches.
    s_recordGeneration.fetch_add(1, std::memory_order_relaxed);
    qDeleteAll(m_variables);
    m_variables.clear();
  }
  QMutexLocker lock(&m_subscriptionMutex);
  // Every peer has unsubscribed by now; whatever is left goes with the store.
  qDeleteAll(m_subscriptions);
  m_subscriptions.clear();
  m_byReceiver.clear();
}

// ---- records -----------------------------------------------------------------

bool VariableAccessHandler::IsInUse(const VariableIdentifier& identifier, bool forWrite) {
  {
    // The mutex is released again before the table lock is requested below; holding it across that
    // step would reverse the lock order. A subscription alone is enough to count as use, even when
    // no record exists.
    QMutexLocker lock(&m_subscriptionMutex);
    if (m_subscriptions.contains(identifier)) return true;
  }
  // The flag only picks the lock mode, the answer is worked out the same way. Callers that already
  // hold the write lock pass true.
  if (forWrite) {
    TableLock::Writer lock(m_tableLock);
    SharedVariable* var = m_variables.value(identifier);
    return var && var->IsKeptAlive();
  }
  TableLock::Reader lock(m_tableLock);
  SharedVariable* var = m_variables.value(identifier);
  return var && var->IsKeptAlive();
}

// Takes no table lock for its own lookups, and may insert a record, so the caller must hold the
// lock. A variable that is subscribed to but has no record yet gets one here, which lets its first
// write succeed; one that is neither in use nor recorded yields null.
SharedVariable* VariableAccessHandler::FindVariable(const VariableIdentifier& identifier, bool forWrite) {
  if (IsInUse(identifier, forWrite)) return GetOrCreateVariable(identifier, nullptr);
  return m_variables.value(identifier);
}

// The table owns the record it returns. The holder is cloned only for a new record; an existing
// one is returned unchanged and the argument is ignored. The caller must hold the write lock.
SharedVariable* VariableAccessHandler::GetOrCreateVariable(const VariableIdentifier& identifier,
                                                           const IVariableDataHandler* holder) {
  auto it = m_variables.find(identifier);
  if (it != m_variables.end()) return it.value();
  auto* var = new SharedVariable(identifier, holder ? holder->Clone() : nullptr);
  m_variables.insert(identifier, var);
  s_recordGeneration.fetch_add(1, std::memory_order_relaxed);
  return var;
}

bool VariableAccessHandler::CollectGarbage(const VariableIdentifier& identifier) {
  // Held over both the check and the removal, so no other thread can take ownership or add a
  // reference in between. True means that nothing keeps the variable, also when there was no
  // record to delete.
  TableLock::Writer lock(m_tableLock);
  if (IsInUse(identifier, true)) return false;
  RemoveVariable(identifier);
  return true;
}

void VariableAccessHandler::RemoveVariable(const VariableIdentifier& identifier) {
  TableLock::Writer lock(m_tableLock);
  s_recordGeneration.fetch_add(1, std::memory_order_relaxed);
  // For an unknown identifier take() returns null and the delete does nothing, though the
  // generation has still moved on. Pointers to the record are dead after this, so callers must not
  // touch theirs after a collection.
  delete m_variables.take(identifier);
}

bool VariableAccessHandler::Contains(const VariableIdentifier& identifier) {
  TableLock::Reader lock(m_tableLock);
  return m_variables.contains(identifier);
}

// ---- ownership and references -------------------------------------------------

bool VariableAccessHandler::TakeOwnership(const VariableIdentifier& identifier, const IDataPeer* peer) {
  TableLock::Writer lock(m_tableLock);
  return GetOrCreateVariable(identifier, nullptr)->TakeWriteAccess(peer);
}

bool VariableAccessHandler::ReleaseOwnership(const VariableIdentifier& identifier, const IDataPeer* peer) {
  TableLock::Writer lock(m_tableLock);
  SharedVariable* var = m_variables.value(identifier);
  if (!var) return false;
  if (!var->ReleaseWriteAccess(peer, false)) return false;
  // Unlike ReleaseAllOwnerships, this leaves an unused record, with its value, in the table and
  // only logs it. It stays until some later call collects that identifier.
  if (!IsInUse(identifier, true)) {
    qDebug().noquote() << "*** VariableAccessHandler::ReleaseOwnership Did not garbage collect"
                       << identifier.ToString() << ". Ensure this behavior is desired! ***";
  }
  return true;
}

void VariableAccessHandler::Reference(const VariableIdentifier& identifier, const IDataPeer* peer) {
  TableLock::Writer lock(m_tableLock);
  GetOrCreateVariable(identifier, nullptr)->ReferenceOne(peer);
}

bool VariableAccessHandler::Dereference(const VariableIdentifier& identifier, const IDataPeer* peer) {
  TableLock::Writer lock(m_tableLock);
  SharedVariable* var = m_variables.value(identifier);
  if (!var) {
    qWarning().noquote() << "VariableAccessHandler::Dereference The variable "
                         << identifier.ToString() << " does not exist.";
    return true;
  }
  // Collection is tried only when the record reports true here. The result is then that of the
  // collection: with a subscription still present, for example, the record stays and the caller
  // gets false.
  if (!var->DereferenceOne(peer)) return true;
  return CollectGarbage(identifier);
}

// ---- reading and writing --------------------------------------------------------

QVariant VariableAccessHandler::GetValue(const VariableIdentifier& identifier, const QVariant& parameters,
                                         const QVariant& defaultValue) {
  std::unique_ptr<IVariableDataHandler> request;
  {
    TableLock::Reader lock(m_tableLock);
    SharedVariable* var = m_variables.value(identifier);
    if (!var) {
      qDebug().noquote() << "VariableAccessHandler::GetValue The variable " << identifier.ToString()
                         << " does not exist.";
      return defaultValue;
    }
    IVariableDataHandler* holder = var->Holder();
    if (!holder) return defaultValue;
    // Other kinds of holder are read in place, under the lock that keeps the record from being
    // deleted.
    if (holder->Kind() != IVariableDataHandler::KindRequestable) return holder->GetValue(parameters, defaultValue);
    // The provider's thread may need the store meanwhile: ask it without the lock.
    request.reset(holder->Clone());
  }
  return request->GetValue(parameters, defaultValue);
}

bool VariableAccessHandler::Write(WriteKind kind, const VariableIdentifier& identifier, const QVariant& parameters,
                                  const IDataPeer* peer, const QVariant& value, int flags) {
  std::unique_ptr<IVariableDataHandler> request;
  {
    TableLock::Writer lock(m_tableLock);
    SharedVariable* var = FindVariable(identifier, true);
    if (!var) {
      const char* text = kind == WriteKind::Set        ? "VariableAccessHandler::SetValue The variable "
                         : kind == WriteKind::Increase ? "VariableAccessHandler::IncreaseValue The variable "
                                                       : "VariableAccessHandler::RemoveElement The variable ";
      qWarning().noquote() << text << identifier.ToString() << " does not exist.";
      return false;
    }
    // Write access is checked before the branch below, so a value meant for a provider's setter is
    // subject to it too.
    if (!var->CanWrite(peer, flags)) return false;
    IVariableDataHandler* holder = var->Holder();
    // Only a Set by someone other than the provider leaves the lock. The provider's own Set, and
    // every Increase or Remove, goes through the record below and can notify.
    if (kind == WriteKind::Set && holder && holder->Kind() == IVariableDataHandler::KindRequestable &&
        !holder->IsProvider(peer)) {
      // Handing the value to the provider's setter waits for its thread; a
      // setter call notifies nobody, so nothing more needs the lock.
      request.reset(holder->Clone());
    } else {
      bool changed = false;
      QVariant newValue;
      bool ok = false;
      switch (kind) {
        case WriteKind::Set:
          ok = var->SetValue(peer, parameters, value, flags, &changed, &newValue);
          break;
        case WriteKind::Increase:
          ok = var->IncreaseValue(peer, flags, &changed, &newValue);
          break;
        case WriteKind::Remove:
          ok = var->RemoveElement(peer, parameters, flags, &changed, &newValue);
          break;
      }
      if (!ok) return false;
      if (changed) {
        // The write lock is still held, so notifications are queued in the order in which the
        // changes were made. StopNotifications takes the same mutex, so once it has returned no
        // write queues another one.
        QMutexLocker notificationLock(&m_notificationMutex);
        if (!m_stopped) Notify(identifier, newValue, peer, flags);
      }
      return true;
    }
  }
  // Both output pointers are null because nothing is notified on this path; the result is the
  // holder's own.
  return request->SetValue(peer, parameters, value, nullptr, nullptr);
}

bool VariableAccessHandler::SetValue(const VariableIdentifier& identifier, const QVariant& parameters,
                                     const IDataPeer* peer, const QVariant& value, int flags) {
  return Write(WriteKind::Set, identifier, parameters, peer, value, flags);
}

bool VariableAccessHandler::IncreaseValue(const VariableIdentifier& identifier, const IDataPeer* peer, int flags) {
  return Write(WriteKind::Increase, identifier, QVariant(), peer, QVariant(), flags);
}

bool VariableAccessHandler::RemoveElement(const VariableIdentifier& identifier, const QVariant& parameters,
                                          const IDataPeer* peer, int flags) {
  return Write(WriteKind::Remove, identifier, parameters, peer, QVariant(), flags);
}

// ---- notification and subscriptions ------------------------------------------------

void VariableAccessHandler::Notify(const VariableIdentifier& identifier, const QVariant& value,
                                   const IDataPeer* peer, int flags) {
  // One delivery per receiver thread: the thread runs its receivers' slots
  // in the table's order from a single event.
  QVarLengthArray<std::pair<QThread*, ThreadNotifier::Targets>, 4> deliveries;
  {
    QMutexLocker lock(&m_subscriptionMutex);
    // Without this flag the entries of the writing peer are skipped, so a peer does not hear of
    // its own change.
    const bool notifySelf = flags & NotifySelf;
    auto it = m_subscriptions.find(identifier);
    while (it != m_subscriptions.end() && it.key() == identifier) {
      MetaMethodWrapper* wrapper = it.value();
      if (wrapper->ReceiverGone()) {
        // Must come before the delete, because the index key is built from the address the wrapper
        // holds.
        Forget(identifier, wrapper);
        delete wrapper;
        it = m_subscriptions.erase(it);
        continue;
      }
      if (notifySelf || wrapper->Peer() != peer) {
        // The thread the receiver was last seen in: reading the receiver
        // itself here could race with its deletion in its own thread.
        QThread* thread = wrapper->Target()->thread.load(std::memory_order_acquire);
        // Groups targets by thread with a linear search, as few threads are expected. Receivers r1
        // in thread A, r2 in B and r3 in A become two deliveries, A with r1 and r3, and B with r2,
        // so two events instead of three.
        auto delivery = std::find_if(deliveries.begin(), deliveries.end(),
                                     [thread](const auto& entry) { return entry.first == thread; });
        if (delivery == deliveries.end()) {
          deliveries.append({thread, {}});
          // Looked up anew because append may move the array and leave the old iterator dangling.
          delivery = deliveries.end() - 1;
        }
        delivery->second.append(wrapper->Target());
      }
      ++it;
    }
  }
  // Posted after the subscription mutex is released. The targets are shared pointers, so they
  // outlive a wrapper that is deleted in the meantime.
  for (auto& [thread, targets] : deliveries) ThreadNotifier::Post(thread, identifier, value, std::move(targets));
}

void VariableAccessHandler::Forget(const VariableIdentifier& identifier, MetaMethodWrapper* wrapper) {
  // Removes just this pair; other entries of the same receiver and variable stay in the index. The
  // wrapper must still be alive.
  m_byReceiver.remove(ReceiverKey(wrapper->ReceiverAddress(), identifier), wrapper);
}

void VariableAccessHandler::Subscribe(const VariableIdentifier& identifier, const IDataPeer* peer,
                                      QObject* receiver, const QMetaMethod& method) {
  QMutexLocker lock(&m_subscriptionMutex);
  // Only an entry of the same receiver can match.
  const ReceiverKey key(receiver, identifier);
  // A null receiver skips the duplicate check, yet its entry is still added to both tables below.
  if (receiver) {
    auto it = m_byReceiver.find(key);
    while (it != m_byReceiver.end() && it.key() == key) {
      MetaMethodWrapper* wrapper = it.value();
      if (wrapper->ReceiverGone()) {
        // A destroyed receiver's entry goes, so a new object at its address is
        // no duplicate; the other entries of destroyed receivers go with it,
        // in one walk over the variable's entries.
        for (auto entry = m_subscriptions.find(identifier);
             entry != m_subscriptions.end() && entry.key() == identifier;) {
          if (entry.value()->ReceiverGone()) {
            Forget(identifier, entry.value());
            delete entry.value();
            entry = m_subscriptions.erase(entry);
          } else {
            ++entry;
          }
        }
        // The walk above has taken entries out of this index, the current one included, so the
        // iterator is no longer valid and the search starts again. It ends because each round
        // removes at least the entry that caused it.
        it = m_byReceiver.find(key);
        continue;
      }
      // Receiver, method and peer are all compared, so one receiver may hold several entries for a
      // variable as long as they differ in method or peer.
      if (wrapper->Matches(receiver, method, peer)) {
        qWarning().noquote() << "Prevented duplicate subscription of " << identifier.ToString()
                             << " -> " << reinterpret_cast<quintptr>(receiver) << " = "
                             << (receiver ? receiver->objectName() : QString())
                             << " :: " << method.methodSignature();
        return;
      }
      ++it;
    }
  }
  auto* wrapper = new MetaMethodWrapper(receiver, method, peer);
  // Both tables hold the same pointer. This one owns it, while the index below only refers to it,
  // so an entry has to leave both before it is deleted.
  m_subscriptions.insert(identifier, wrapper);
  m_byReceiver.insert(key, wrapper);
}

void VariableAccessHandler::Unsubscribe(const VariableIdentifier& identifier, const IDataPeer* peer,
                                        QObject* receiver, const QMetaMethod& method) {
  QList<MetaMethodWrapper*> removed;
  {
    QMutexLocker lock(&m_subscriptionMutex);
    auto it = m_subscriptions.find(identifier);
    while (it != m_subscriptions.end() && it.key() == identifier) {
      MetaMethodWrapper* wrapper = it.value();
      if (wrapper->Matches(receiver, method, peer)) {
        Forget(identifier, wrapper);
        removed.append(wrapper);
        it = m_subscriptions.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Deleted here, not later: the calling thread may run no event loop at all.
  qDeleteAll(removed);
  // Called with the subscription mutex released, since it takes the table lock. A writer holds the
  // table lock while Notify waits for that mutex, so asking in the opposite order could deadlock
  // the two.
  CollectGarbage(identifier);
}

void VariableAccessHandler::UnsubscribeReceiver(QObject* receiver, const IDataPeer* peer) {
  QList<VariableIdentifier> touched;
  QList<MetaMethodWrapper*> removed;
  {
    QMutexLocker lock(&m_subscriptionMutex);
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
      MetaMethodWrapper* wrapper = it.value();
      if (wrapper->BelongsTo(receiver, peer)) {
        // Entries with equal keys are adjacent in the multi-hash, so comparing with the last one
        // is enough: keys x, x, y leave x and y, and each variable is collected once.
        if (touched.isEmpty() || touched.last() != it.key()) touched.append(it.key());
        Forget(it.key(), wrapper);
        removed.append(wrapper);
        it = m_subscriptions.erase(it);
      } else {
        ++it;
      }
    }
  }
  qDeleteAll(removed);
  // Runs after the mutex is released, for the same lock order as in Unsubscribe.
  for (const VariableIdentifier& identifier : std::as_const(touched)) CollectGarbage(identifier);
}

void VariableAccessHandler::UnsubscribeAll(const IDataPeer* peer) { UnsubscribeReceiver(nullptr, peer); }

// ---- provision --------------------------------------------------------------------

bool VariableAccessHandler::ProvideOnRequest(const VariableIdentifier& identifier, const IDataPeer* peer,
                                             QObject* provider, const QMetaMethod& getter,
                                             const QMetaMethod& setter) {
  TableLock::Writer lock(m_tableLock);
  // The offer lives only for this call. A new record starts with a clone of it, while an existing
  // record keeps its holder until SetValueHandler has decided on the offer.
  RequestableVariable offer(peer, provider, getter, setter, -1);
  return GetOrCreateVariable(identifier, &offer)->SetValueHandler(peer, &offer);
}

// The caller must hold the write lock. A missing record counts as success, and false means the
// record refused the peer. The collection may delete the record, so it is the last use made of it.
bool VariableAccessHandler::StopProvidingLocked(const VariableIdentifier& identifier, const IDataPeer* peer) {
  SharedVariable* var = m_variables.value(identifier);
  if (!var) return true;
  if (!var->StopProviding(peer)) return false;
  CollectGarbage(identifier);
  return true;
}

bool VariableAccessHandler::StopProviding(const VariableIdentifier& identifier, const IDataPeer* peer) {
  TableLock::Writer lock(m_tableLock);
  return StopProvidingLocked(identifier, peer);
}

// ---- snapshot and shutdown ----------------------------------------------------------

QHash<VariableIdentifier, QVariant> VariableAccessHandler::AllValues() {
  QHash<VariableIdentifier, QVariant> values;
  QList<std::pair<VariableIdentifier, std::shared_ptr<IVariableDataHandler>>> requests;
  {
    TableLock::Reader lock(m_tableLock);
    values.reserve(m_variables.size());
    for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it) {
      IVariableDataHandler* holder = it.value()->Holder();
      if (holder && holder->Kind() == IVariableDataHandler::KindRequestable) {
        requests.append({it.key(), std::shared_ptr<IVariableDataHandler>(holder->Clone())});
        // An empty value stands in for the provider's answer, which is filled in after the lock is
        // released. The provided values may therefore be newer than the others in the result.
        values.insert(it.key(), QVariant());
      } else {
        values.insert(it.key(), holder ? holder->GetValue(QVariant(), QVariant()) : QVariant());
      }
    }
  }
  for (const auto& [identifier, holder] : requests) values[identifier] = holder->GetValue(QVariant(), QVariant());
  return values;
}

void VariableAccessHandler::StopNotifications() {
  QMutexLocker lock(&m_notificationMutex);
  // Nothing sets this back. Write is the one that tests it, so a direct call of Notify still
  // posts, and deliveries already queued still run.
  m_stopped = true;
}

// ---- releasing a peer ----------------------------------------------------------------

void VariableAccessHandler::StopAllProviding(const IDataPeer* peer) {
  TableLock::Writer lock(m_tableLock);
  // The keys are copied first, because stopping a provision may collect the record and so change
  // the table during the loop.
  const QList<VariableIdentifier> identifiers = m_variables.keys();
  for (const VariableIdentifier& identifier : identifiers) StopProvidingLocked(identifier, peer);
}

void VariableAccessHandler::ReleaseAllOwnerships(const IDataPeer* peer) {
  if (!peer) return;
  TableLock::Writer lock(m_tableLock);
  // Copied for the same reason as in StopAllProviding: a collection removes entries while the loop
  // runs.
  const QList<VariableIdentifier> identifiers = m_variables.keys();
  for (const VariableIdentifier& identifier : identifiers) {
    SharedVariable* var = m_variables.value(identifier);
    if (var && var->ReleaseWriteAccess(peer, true)) CollectGarbage(identifier);
  }
}

void VariableAccessHandler::ReleaseAllReferences(const IDataPeer* peer) {
  QList<VariableIdentifier> noted;
  {
    TableLock::Writer lock(m_tableLock);
    // Iterates the table itself, so identifiers are only noted here and nothing is removed until
    // the loop has ended.
    for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it) {
      if (it.value()->RemoveReferences(peer) && !it.value()->IsKeptAlive()) noted.append(it.key());
    }
  }
  // The lock was released in between, but each collection checks use again, so a variable that has
  // gained a reference, an owner or a subscription by then is kept.
  for (const VariableIdentifier& identifier : std::as_const(noted)) CollectGarbage(identifier);
}
