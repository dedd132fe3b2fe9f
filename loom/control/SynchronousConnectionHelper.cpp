/*
 * Carries a call from the emitting thread to a slot on the thread where the helper was
 * constructed, and brings the slot's QVariant back. ResolveSlot turns SLOT() text into the
 * QMetaMethod that the helper keeps. Deliver chooses between a direct and a blocking call, and
 * both end in ForwardCustomIpcData, which invokes the slot and appends its result.
 */
#include "loom/control/SynchronousConnectionHelper.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QThread>

QMetaMethod ResolveSlot(QObject* receiver, const char* slot) {
  if (!receiver || !slot || !*slot) return QMetaMethod();
  // SLOT() puts a one-character code before the signature, so slot + 1 skips it: "1onData(
  // QVariantHash, QString )" is looked up as "onData(QVariantHash,QString)".
  QByteArray signature = QMetaObject::normalizedSignature(slot + 1);
  int index = receiver->metaObject()->indexOfSlot(signature.constData());
  if (index < 0) {
    qDebug().noquote() << QString("The method '%1' does not exist or is not a slot!")
                              .arg(QString::fromLatin1(signature));
    return QMetaMethod();
  }
  return receiver->metaObject()->method(index);
}

SynchronousConnectionHelper::SynchronousConnectionHelper(QObject* source, QObject* t,
                                                         const QMetaMethod& m)
    : target(t), method(m), home(QThread::currentThread()) {
  // Not a child of the source: the source lives on another thread and a
  // parent must share its child's thread; the source deletes it instead.
  (void)source;
  // Direct, so the flag is cleared on the finishing thread itself; a queued call would need the
  // event loop that has just ended.
  connect(home.data(), &QThread::finished, this, [this] { homeRunning = false; },
          Qt::DirectConnection);
}

void SynchronousConnectionHelper::Deliver(const QVariantHash& data, const QString& sender,
                                          QVariantList* results) {
  QThread* home = this->home.data();
  // A blocking queued call to the current thread would deadlock, so here the slot is called
  // straight away.
  if (QThread::currentThread() == home) {
    ForwardCustomIpcData(data, sender, results);
    return;
  }
  // A blocking call into a thread that runs no loop would never return.
  QAbstractEventDispatcher* dispatcher = home ? QAbstractEventDispatcher::instance(home) : nullptr;
  if (!target || !home || !homeRunning || !home->isRunning() || !dispatcher || home->loopLevel() == 0) {
    qWarning() << "SynchronousConnectionHelper::ForwardCustomIpcData the receiver is gone or its "
                  "thread runs no event loop";
    return;
  }
  QMetaObject::invokeMethod(this, "ForwardCustomIpcData", Qt::BlockingQueuedConnection,
                            Q_ARG(QVariantHash, data), Q_ARG(QString, sender),
                            Q_ARG(QVariantList*, results));
}

void SynchronousConnectionHelper::ForwardCustomIpcData(QVariantHash data, QString sender,
                                                       QVariantList* results) {
  QObject* receiver = target.data();
  QVariant result;
  // The slot must return QVariant: with another return type invoke() fails and nothing is
  // appended, so the caller can't count on one result per call.
  if (!receiver || !method.invoke(receiver, Qt::DirectConnection, Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariantHash, data), Q_ARG(QString, sender))) {
    qDebug().noquote()
        << "SynchronousConnectionHelper::ForwardCustomIpcData Could not invoke meta-method: "
        << (receiver ? receiver->objectName() : QString("NULL"))
        << "::" << QString::fromLatin1(method.methodSignature());
    return;
  }
  if (results) results->append(result);
}
