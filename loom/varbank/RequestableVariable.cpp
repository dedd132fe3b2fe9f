#include "loom/varbank/RequestableVariable.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <memory>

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

// A thread that has ended runs no more calls, whatever is queued for it.
bool Ended(const QPointer<QThread>& thread) { return !thread || thread->isFinished(); }

// One call handed to a provider's thread. The caller waits until the call has
// run, or until it never can: the posted function is dropped unrun (its
// thread ended with it queued, or its forwarder went), or the thread ended.
struct PendingCall {
  QMutex mutex;
  QWaitCondition settled;
  bool finished = false;
  bool ran = false;
  QVariant value;
  bool ok = false;
};

// Travels with the posted function; whether that runs or is dropped, its end
// tells the waiting caller.
struct CallTicket {
  explicit CallTicket(std::shared_ptr<PendingCall> c) : call(std::move(c)) {}
  CallTicket(const CallTicket&) = delete;
  CallTicket& operator=(const CallTicket&) = delete;
  std::shared_ptr<PendingCall> call;
  ~CallTicket() {
    QMutexLocker lock(&call->mutex);
    call->finished = true;
    call->settled.wakeAll();
  }
};

// Runs work(call) on the forwarder's thread and waits for it; false when the
// call could not run there. The caller holds no store lock.
template <typename Work>
bool CallOnProviderThread(SynchronousQueuedSlot* forwarder, Work work, std::shared_ptr<PendingCall>& call) {
  const QPointer<QThread> thread = forwarder->thread();
  if (Ended(thread)) return false;
  call = std::make_shared<PendingCall>();
  auto ticket = std::make_shared<CallTicket>(call);
  const bool posted = QMetaObject::invokeMethod(
      forwarder,
      [forwarder, ticket, work]() mutable {
        work(forwarder, *ticket->call);
        QMutexLocker lock(&ticket->call->mutex);
        ticket->call->ran = true;
      },
      Qt::QueuedConnection);
  ticket.reset();  // only the posted function keeps it now
  if (!posted) return false;
  QMutexLocker lock(&call->mutex);
  while (!call->finished) {
    // Woken by the call's end; the poll notices a thread that ended with the
    // call still queued, whose queue nobody will ever run.
    if (!call->settled.wait(&call->mutex, QDeadlineTimer(20)) && !call->finished && Ended(thread)) return false;
  }
  return call->ran;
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
  // Deferred to the provider's thread, so a call in flight completes first;
  // a thread that has ended runs nothing more, so there they go at once.
  if (last) {
    for (SynchronousQueuedSlot* forwarder : {m_getterForwarder.data(), m_setterForwarder.data()}) {
      if (!forwarder) continue;
      if (Ended(forwarder->thread())) delete forwarder;
      else forwarder->deleteLater();
    }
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
  SynchronousQueuedSlot* forwarder = m_getterForwarder.data();
  if (!forwarder) {
    qWarning() << "RequestableVariable::GetValue Could not invoke 'ForwardGetValue' on the helper object.";
    return defaultValue;
  }
  // On the provider's own thread a queued call would wait for itself.
  if (forwarder->thread() == QThread::currentThread()) {
    QVariant result;
    forwarder->ForwardGetValue(defaultValue, parameters, &result);
    return result;
  }
  std::shared_ptr<PendingCall> call;
  const bool ran = CallOnProviderThread(
      forwarder,
      [defaultValue, parameters](SynchronousQueuedSlot* target, PendingCall& pending) {
        QVariant result;
        target->ForwardGetValue(defaultValue, parameters, &result);
        QMutexLocker lock(&pending.mutex);
        pending.value = result;
      },
      call);
  if (!ran) {
    SynchronousQueuedSlot::WarnProviderGone(false, m_getter);
    return QVariant();
  }
  QMutexLocker lock(&call->mutex);
  return call->value;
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
  SynchronousQueuedSlot* forwarder = m_setterForwarder.data();
  if (!forwarder) {
    qWarning() << "RequestableVariable::SetValue Could not invoke 'ForwardSetValue' on the helper object.";
    return false;
  }
  if (forwarder->thread() == QThread::currentThread()) {
    bool ok = false;
    forwarder->ForwardSetValue(value, parameters, &ok);
    return ok;
  }
  std::shared_ptr<PendingCall> call;
  const bool ran = CallOnProviderThread(
      forwarder,
      [value, parameters](SynchronousQueuedSlot* target, PendingCall& pending) {
        bool ok = false;
        target->ForwardSetValue(value, parameters, &ok);
        QMutexLocker lock(&pending.mutex);
        pending.ok = ok;
      },
      call);
  if (!ran) {
    SynchronousQueuedSlot::WarnProviderGone(true, m_setter);
    return false;
  }
  QMutexLocker lock(&call->mutex);
  return call->ok;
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
