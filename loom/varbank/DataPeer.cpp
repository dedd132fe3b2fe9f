/*
 * Turns the calls of one peer into calls on the shared store, passing the peer along where the
 * store has to know who acts. Slot texts are resolved to a QMetaMethod by FindSlot before the
 * store is reached, so a misspelt slot fails here and changes nothing. The overloads for a set of
 * identifiers loop over the single ones, and the short value calls pass on to those with
 * parameters.
 */
#include "loom/varbank/DataPeer.h"

#include <QDebug>
#include <QMetaObject>

#include "loom/varbank/VariableAccessHandler.h"

DataPeer::DataPeer(VariableAccessHandler* store) : m_store(store) {}

// The store is handed this pointer by the operations below, so provisions, ownerships, references
// and subscriptions are all withdrawn before it becomes invalid. The store itself is not deleted
// here.
DataPeer::~DataPeer() {
  if (!m_store) return;
  m_store->StopAllProviding(this);
  m_store->ReleaseAllOwnerships(this);
  m_store->ReleaseAllReferences(this);
  m_store->UnsubscribeAll(this);
}

// Returns true and sets method when the object has such a slot, its own or an inherited one;
// otherwise method stays as it was.
bool DataPeer::FindSlot(const QObject* object, const char* text, QMetaMethod& method) {
  // SLOT() texts mostly come normalised already: look them up as they are
  // first (an exact match is the normalised form), and normalise otherwise.
  if (object && text && *text) {
    // Skips the code character: SLOT(show(int)) is "1show(int)", and the lookup wants "show(int)".
    const int exact = object->metaObject()->indexOfSlot(text + 1);
    if (exact >= 0) {
      method = object->metaObject()->method(exact);
      return true;
    }
  }
  // A text such as "1show( const QString & )" becomes "1show(QString)" and then "show(QString)". A
  // null or empty text, or a null object, leads to index -1 and so to the warning.
  const QByteArray normalized = QMetaObject::normalizedSignature(text ? text : "");
  const QByteArray signature = normalized.mid(1);
  const int index = object && !normalized.isEmpty() ? object->metaObject()->indexOfSlot(signature.constData()) : -1;
  if (index < 0) {
    qWarning().noquote() << QStringLiteral("The method '%1' does not exist or is not a slot!")
                                .arg(QString::fromLatin1(signature));
    return false;
  }
  method = object->metaObject()->method(index);
  return true;
}

// ---- obsolete operations ----------------------------------------------------------

bool DataPeer::CopyValueToAdapter(const VariableIdentifier&, QObject*) {
  // The operations in this section log a warning and do not touch the store.
  qWarning() << "DataPeer::CopyValueToAdapter is obsolete.";
  return false;
}

bool DataPeer::CopyValueFromAdapter(const VariableIdentifier&, QObject*, int) {
  qWarning() << "DataPeer::CopyValueFromAdapter is obsolete.";
  return false;
}

// A literal 0 as the third argument selects this overload, because int is its exact match; a
// getter text selects the working one further down.
bool DataPeer::ProvideOnRequest(const VariableIdentifier&, QObject*, int) {
  qWarning() << "This version of DataPeer::ProvideOnRequest is obsolete.";
  return false;
}

bool DataPeer::ProvideOnInterval(const VariableIdentifier&, QObject*, const char*, int) {
  qWarning() << "DataPeer::ProvideOnInterval is obsolete.";
  return false;
}

bool DataPeer::ProvideOnTimeout(const VariableIdentifier&, QObject*, const char*, int) {
  qWarning() << "DataPeer::ProvideOnTimeout is obsolete.";
  return false;
}

void DataPeer::WaitUntilDone() { qWarning() << "DataPeer::WaitUntilDone is obsolete."; }

// ---- values -------------------------------------------------------------------------

QVariant DataPeer::GetValue(const VariableIdentifier& identifier, const QVariant& defaultValue) {
  // The invalid QVariant means that no element key is given, so the whole value is read.
  return GetValue(identifier, QVariant(), defaultValue);
}

bool DataPeer::SetValue(const VariableIdentifier& identifier, const QVariant& value, int flags) {
  return SetValue(identifier, QVariant(), value, flags);
}

QVariant DataPeer::GetValue(const VariableIdentifier& identifier, const QVariant& parameters,
                            const QVariant& defaultValue) {
  // This can block: for a variable provided on request, RequestableVariable::GetValue waits while
  // the getter runs in the provider's thread.
  return m_store->GetValue(identifier, parameters, defaultValue);
}

bool DataPeer::SetValue(const VariableIdentifier& identifier, const QVariant& parameters, const QVariant& value,
                        int flags) {
  return m_store->SetValue(identifier, parameters, this, value, flags);
}

bool DataPeer::IncreaseValue(const VariableIdentifier& identifier, int flags) {
  return m_store->IncreaseValue(identifier, this, flags);
}

bool DataPeer::RemoveElement(const VariableIdentifier& identifier, const QVariant& parameters, int flags) {
  return m_store->RemoveElement(identifier, parameters, this, flags);
}

// ---- ownership and references ---------------------------------------------------------

bool DataPeer::TakeOwnership(const VariableIdentifiers& identifiers) {
  bool all = true;
  // The call stands before && so that it runs for each identifier, even after a failure: results
  // of true, false, true still take three calls and return false. Ownerships already taken are not
  // given back, and an empty set returns true.
  for (const VariableIdentifier& identifier : identifiers) all = TakeOwnership(identifier) && all;
  return all;
}

bool DataPeer::TakeOwnership(const VariableIdentifier& identifier) { return m_store->TakeOwnership(identifier, this); }

bool DataPeer::ReleaseOwnership(const VariableIdentifiers& identifiers) {
  bool all = true;
  // The call comes first here too, so that one refusal does not keep the rest from being released.
  for (const VariableIdentifier& identifier : identifiers) all = ReleaseOwnership(identifier) && all;
  return all;
}

bool DataPeer::ReleaseOwnership(const VariableIdentifier& identifier) {
  return m_store->ReleaseOwnership(identifier, this);
}

void DataPeer::Reference(const VariableIdentifiers& identifiers) {
  for (const VariableIdentifier& identifier : identifiers) Reference(identifier);
}

void DataPeer::Reference(const VariableIdentifier& identifier) { m_store->Reference(identifier, this); }

bool DataPeer::Dereference(const VariableIdentifiers& identifiers) {
  bool all = true;
  for (const VariableIdentifier& identifier : identifiers) all = Dereference(identifier) && all;
  return all;
}

bool DataPeer::Dereference(const VariableIdentifier& identifier) { return m_store->Dereference(identifier, this); }

// ---- subscriptions ------------------------------------------------------------------

bool DataPeer::Subscribe(const VariableIdentifiers& identifiers, QObject* receiver, const char* slot) {
  bool all = true;
  for (const VariableIdentifier& identifier : identifiers) all = Subscribe(identifier, receiver, slot) && all;
  return all;
}

bool DataPeer::Subscribe(const VariableIdentifier& identifier, QObject* receiver, const char* slot) {
  QMetaMethod method;
  if (!FindSlot(receiver, slot, method)) return false;
  // No result of the store is looked at, so true means that the slot was found.
  m_store->Subscribe(identifier, this, receiver, method);
  return true;
}

bool DataPeer::Unsubscribe(QObject* receiver) {
  // The store reads a null receiver as "every receiver" of the peer.
  if (!receiver) {
    qWarning() << "DataPeer::Unsubscribe A null receiver was given; nothing is unsubscribed.";
    return false;
  }
  m_store->UnsubscribeReceiver(receiver, this);
  return true;
}

bool DataPeer::Unsubscribe(const VariableIdentifiers& identifiers, QObject* receiver, const char* slot) {
  bool all = true;
  for (const VariableIdentifier& identifier : identifiers) all = Unsubscribe(identifier, receiver, slot) && all;
  return all;
}

bool DataPeer::Unsubscribe(const VariableIdentifier& identifier, QObject* receiver, const char* slot) {
  QMetaMethod method;
  if (!FindSlot(receiver, slot, method)) return false;
  // The resolved slot lets the store tell apart several subscriptions of one receiver. As in
  // Subscribe, true says that the slot exists, not that a subscription was removed.
  m_store->Unsubscribe(identifier, this, receiver, method);
  return true;
}

// ---- provision ------------------------------------------------------------------------

bool DataPeer::ProvideOnRequest(const VariableIdentifier& identifier, QObject* provider, const char* getter,
                                const char* setter) {
  QMetaMethod getterMethod;
  QMetaMethod setterMethod;
  if (!FindSlot(provider, getter, getterMethod)) return false;
  // Without a setter text setterMethod stays invalid, and RequestableVariable::SetValue then
  // refuses writes from other peers. A setter that is given but not found makes the whole call
  // fail instead of leaving a read-only variable.
  if (setter && !FindSlot(provider, setter, setterMethod)) return false;
  return m_store->ProvideOnRequest(identifier, this, provider, getterMethod, setterMethod);
}

bool DataPeer::StopProviding(const VariableIdentifier& identifier) { return m_store->StopProviding(identifier, this); }
