#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariant>

// Lives in a provider's thread and calls one of the provider's slots there, on
// behalf of a caller that waits in another thread.
class SynchronousQueuedSlot : public QObject {
  Q_OBJECT
 public:
  SynchronousQueuedSlot(QObject* provider, const QMetaMethod& method);

 public slots:
  void ForwardGetValue(QVariant defaultValue, QVariant parameters, QVariant* value);
  void ForwardSetValue(QVariant value, QVariant parameters, bool* succeeded);

 public:
  // Logs the failure of a call that could not reach the provider, as for a
  // destroyed provider.
  static void WarnProviderGone(bool setter, const QMetaMethod& method);

 private:
  bool Call(QMetaType returnType, void* returnValue, const QVariant& first, const QVariant& second);

  QPointer<QObject> m_provider;
  QMetaMethod m_method;
};
