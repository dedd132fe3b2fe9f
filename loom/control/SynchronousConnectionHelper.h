#pragma once
// Hands custom IPC data to a receiver's method on the receiver's thread while
// the emitting thread waits for its result.
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariantHash>
#include <QVariantList>
#include <QThread>
#include <atomic>

class SynchronousConnectionHelper : public QObject {
  Q_OBJECT
 public:
  // Lives in the calling thread; the source (the manager) calls Deliver from
  // its own thread and deletes the helper when it ends.
  SynchronousConnectionHelper(QObject* source, QObject* target, const QMetaMethod& method);

  // Delivers on this helper's thread: a result, or none with a warning at once
  // when the receiver is gone or its thread runs no event loop.
  void Deliver(const QVariantHash& data, const QString& sender, QVariantList* results);

 public slots:
  void ForwardCustomIpcData(QVariantHash data, QString sender, QVariantList* results);

 private:
  QPointer<QObject> target;
  QMetaMethod method;
  QPointer<QThread> home;
  std::atomic<bool> homeRunning{true};
};

// The slot of `slot` (SLOT() notation) on the receiver; an invalid method,
// logged, when there is none.
QMetaMethod ResolveSlot(QObject* receiver, const char* slot);
