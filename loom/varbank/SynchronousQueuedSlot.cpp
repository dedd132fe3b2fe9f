/*
 * Calls a provider's getter or setter directly on the thread it is itself run in, and hands the
 * result back through a pointer. Both forwarding slots go through Call, which checks the method's
 * signature before the untyped call. If it refuses, they log the method and leave the caller's
 * result as it was.
 */
#include "loom/varbank/SynchronousQueuedSlot.h"

#include <QDebug>

SynchronousQueuedSlot::SynchronousQueuedSlot(QObject* provider, const QMetaMethod& method)
    : m_provider(provider), m_method(method) {}

// The provider's slot receives the leading arguments it declares. Every declared
// parameter must be a QVariant and the return type must match: the slot is
// called through untyped argument pointers, so anything else is refused.
bool SynchronousQueuedSlot::Call(QMetaType returnType, void* returnValue, const QVariant& first,
                                 const QVariant& second) {
  QObject* provider = m_provider.data();
  if (!provider || !m_method.isValid() || m_method.returnMetaType() != returnType) return false;
  const int count = m_method.parameterCount();
  if (count > 2) return false;
  for (int i = 0; i < count; ++i) {
    if (m_method.parameterMetaType(i) != QMetaType::fromType<QVariant>()) return false;
  }
  // The first entry takes the return value, the arguments follow. A slot with one parameter reads
  // only the first argument: a getter then gets the default value without the parameters, a setter
  // the value without them.
  const QVariant* args[2] = {&first, &second};
  void* argv[3] = {returnValue, const_cast<QVariant*>(args[0]), const_cast<QVariant*>(args[1])};
  QMetaObject::metacall(provider, QMetaObject::InvokeMetaMethod, m_method.methodIndex(), argv);
  return true;
}

void SynchronousQueuedSlot::ForwardGetValue(QVariant defaultValue, QVariant parameters, QVariant* value) {
  QVariant result;
  if (!Call(QMetaType::fromType<QVariant>(), &result, defaultValue, parameters)) {
    qWarning().noquote() << "SynchronousQueuedSlot::ForwardGetValue Could not invoke meta-method: "
                         << (m_provider ? m_provider->objectName() : QStringLiteral("null"))
                         << "::" << m_method.methodSignature();
    return;
  }
  // Written only after a successful call, so a caller can preset the result it wants on failure.
  if (value) *value = result;
}

void SynchronousQueuedSlot::ForwardSetValue(QVariant value, QVariant parameters, bool* succeeded) {
  bool result = false;
  if (!Call(QMetaType::fromType<bool>(), &result, value, parameters)) {
    qWarning().noquote() << "SynchronousQueuedSlot::ForwardSetValue Could not invoke meta-method: "
                         << (m_provider ? m_provider->objectName() : QStringLiteral("null"))
                         << "::" << m_method.methodSignature();
    return;
  }
  if (succeeded) *succeeded = result;
}

// Static, with the method passed in, so the failure can be logged when no forwarder is left to
// ask.
void SynchronousQueuedSlot::WarnProviderGone(bool setter, const QMetaMethod& method) {
  qWarning().noquote()
      << (setter ? "SynchronousQueuedSlot::ForwardSetValue Could not invoke meta-method: "
                 : "SynchronousQueuedSlot::ForwardGetValue Could not invoke meta-method: ")
      << QStringLiteral("null") << "::" << method.methodSignature();
}
