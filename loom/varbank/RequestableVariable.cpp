#include "loom/varbank/RequestableVariable.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QThread>

namespace {

// Process-wide provision numbers and the count of live holders per number.
struct ProvisionState {
  QMutex mutex;
  qint64 counter = 0;
  QHash<int, int> counts;
};

ProvisionState& Provisions() {
  static ProvisionState state;
  return state;
}

}  // namespace

RequestableVariable::RequestableVariable(const IDataPeer* providerPeer, QObject* provider, const QMetaMethod& getter,
                                         const QMetaMethod& setter, int provisionNumber)
    : m_providerPeer(providerPeer),
      m_provider(provider),
      m_providerAddress(provider),
      m_getter(getter),
      m_setter(setter),
      m_provisionNumber(provisionNumber) {
  bool first = false;
  {
    ProvisionState& state = Provisions();
    QMutexLocker lock(&state.mutex);
    if (m_provisionNumber == -1) m_provisionNumber = static_cast<int>(state.counter++);
    int& count = state.counts[m_provisionNumber];
    first = count == 0;
    ++count;
  }
  if (first && provider) {
    m_getterForwarder = new SynchronousQueuedSlot(provider, m_getter);
    m_getterForwarder->moveToThread(provider->thread());
    m_setterForwarder = new SynchronousQueuedSlot(provider, m_setter);
    m_setterForwarder->moveToThread(provider->thread());
  }
}

RequestableVariable::RequestableVariable(const RequestableVariable& other)
    : IVariableDataHandler(),
      m_providerPeer(other.m_providerPeer),
      m_provider(other.m_provider),
      m_providerAddress(other.m_providerAddress),
      m_getter(other.m_getter),
      m_setter(other.m_setter),
      m_getterForwarder(other.m_getterForwarder),
      m_setterForwarder(other.m_setterForwarder),
      m_provisionNumber(other.m_provisionNumber) {
  ProvisionState& state = Provisions();
  QMutexLocker lock(&state.mutex);
  ++state.counts[m_provisionNumber];
}

RequestableVariable::~RequestableVariable() {
  bool last = false;
  {
    ProvisionState& state = Provisions();
    QMutexLocker lock(&state.mutex);
    auto it = state.counts.find(m_provisionNumber);
    if (it != state.counts.end() && --it.value() <= 0) {
      state.counts.erase(it);
      last = true;
    }
  }
  // Deferred to the provider's thread, so a call in flight completes first.
  if (last) {
    if (m_getterForwarder) m_getterForwarder->deleteLater();
    if (m_setterForwarder) m_setterForwarder->deleteLater();
  }
}

IVariableDataHandler* RequestableVariable::Clone() const { return new RequestableVariable(*this); }

IVariableDataHandler* RequestableVariable::Merge(const IVariableDataHandler* other) {
  const auto* offer = dynamic_cast<const RequestableVariable*>(other);
  if (!offer) return nullptr;
  if (offer->m_providerPeer == m_providerPeer && offer->m_providerAddress == m_providerAddress &&
      offer->m_getter.methodSignature() == m_getter.methodSignature() &&
      offer->m_setter.methodSignature() == m_setter.methodSignature()) {
    return this;
  }
  return nullptr;
}

QVariant RequestableVariable::GetValue(const QVariant& parameters, const QVariant& defaultValue) const {
  QVariant result;
  SynchronousQueuedSlot* forwarder = m_getterForwarder.data();
  bool invoked = false;
  if (forwarder) {
    // On the provider's own thread a queued call would wait for itself.
    if (forwarder->thread() == QThread::currentThread()) {
      forwarder->ForwardGetValue(defaultValue, parameters, &result);
      invoked = true;
    } else {
      invoked = QMetaObject::invokeMethod(
          forwarder, [&] { forwarder->ForwardGetValue(defaultValue, parameters, &result); },
          Qt::BlockingQueuedConnection);
    }
  }
  if (!invoked) {
    qWarning() << "RequestableVariable::GetValue Could not invoke 'ForwardGetValue' on the helper object.";
    return defaultValue;
  }
  return result;
}

bool RequestableVariable::SetValue(const IDataPeer* peer, const QVariant& parameters, const QVariant& value,
                                   bool* changed, QVariant* newValue) {
  if (peer == m_providerPeer) {
    if (changed) *changed = true;
    if (newValue) *newValue = value;
    return true;
  }
  if (changed) *changed = false;
  if (!m_setter.isValid()) return false;
  bool ok = false;
  SynchronousQueuedSlot* forwarder = m_setterForwarder.data();
  bool invoked = false;
  if (forwarder) {
    if (forwarder->thread() == QThread::currentThread()) {
      forwarder->ForwardSetValue(value, parameters, &ok);
      invoked = true;
    } else {
      invoked = QMetaObject::invokeMethod(
          forwarder, [&] { forwarder->ForwardSetValue(value, parameters, &ok); }, Qt::BlockingQueuedConnection);
    }
  }
  if (!invoked) {
    qWarning() << "RequestableVariable::SetValue Could not invoke 'ForwardSetValue' on the helper object.";
    return false;
  }
  return ok;
}

bool RequestableVariable::IncreaseValue(const IDataPeer*, bool* changed, QVariant*) {
  if (changed) *changed = false;
  return false;
}

bool RequestableVariable::RemoveElement(const IDataPeer*, const QVariant&, bool* changed, QVariant*) {
  if (changed) *changed = false;
  return false;
}

QString RequestableVariable::ToString() const {
  return QStringLiteral("RequestableVariable(%1, %2, %3)")
      .arg(m_provider ? m_provider->objectName() : QStringLiteral("null"),
           QString::fromLatin1(m_getter.methodSignature()), QString::fromLatin1(m_setter.methodSignature()));
}
