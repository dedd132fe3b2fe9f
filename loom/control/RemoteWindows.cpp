/*
 * Turns a hash in one shared variable into a DoModal call, and a write to another into an Exit of
 * that dialog. The observer gives each non-empty request its own thread object, whose run() stays
 * in DoModal while its OnNotify relays the exit code. The window identifier ties both variables to
 * the dialog.
 */
#include "loom/control/RemoteWindows.h"

#include <QDebug>

#include "loom/control/IDialogManager.h"
#include "loom/varbank/ChangeValueFlags.h"
#include "loom/varbank/IDataPeer.h"

namespace {

// The leading 1 is what Qt's SLOT() macro puts before a slot's signature.
const char* const kNotifySlot = "1OnNotify(VariableIdentifier)";
const QString kExitPackagePrefix = QStringLiteral("Dialogs\\id\\");

}  // namespace

RemoteWindowObserver::RemoteWindowObserver(IDialogManager* aManager, IDataPeer* aPeer)
    : manager(aManager), peer(aPeer) {
  if (peer) peer->Subscribe(VariableIdentifier("@Dialogs:create"), this, kNotifySlot);
}

void RemoteWindowObserver::OnNotify(VariableIdentifier identifier) {
  if (identifier != VariableIdentifier("@Dialogs:create")) return;
  const QVariantHash request = peer->GetValue(identifier, QVariant()).toHash();
  // A value that is no hash converts to an empty one and is ignored too.
  if (request.isEmpty()) return;
  auto* thread = new RemoteWindowThread(manager, peer, request);
  // As parent, the observer deletes its threads, and Qt aborts when a running QThread is
  // destroyed.
  thread->setParent(this);
  // A finished request's thread object goes with it; they would pile up.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // A QPointer turns null once its thread object is deleted; such entries are dropped here.
  running.removeAll(nullptr);
  running.append(thread);
  thread->start(QThread::InheritPriority);
}

// The bound is for each thread: three hung requests at 10000 ms take 30 seconds.
void RemoteWindowObserver::WaitForRequests(int timeoutMs) {
  for (const QPointer<RemoteWindowThread>& thread : std::as_const(running)) {
    if (thread && !thread->wait(timeoutMs)) qCritical() << "RemoteWindowObserver: a dialog request did not end";
  }
  running.clear();
}

RemoteWindowThread::RemoteWindowThread(IDialogManager* aManager, IDataPeer* aPeer, const QVariantHash& aRequest)
    : manager(aManager), peer(aPeer), request(aRequest) {}

void RemoteWindowThread::run() {
  const QString window = request.value(QStringLiteral("windowidentifier")).toString();
  if (window.isEmpty()) return;
  const DialogFlags flags(request.value(QStringLiteral("windowflags")).toInt());
  const QVariantHash data = request.value(QStringLiteral("data")).toHash();
  const VariableIdentifier exitVariable(QStringLiteral("@Dialogs\\id\\") + window + QStringLiteral(":exit"));
  // Subscribed before DoModal blocks, so an exit code can arrive while the dialog is open.
  peer->Subscribe(exitVariable, this, kNotifySlot);
  const int result = manager->DoModal(flags, data, window);
  peer->Unsubscribe(exitVariable, this, kNotifySlot);
  const VariableIdentifier resultVariable(QStringLiteral("@Dialogs\\id\\") + window + QStringLiteral(":result"));
  peer->Reference(resultVariable);
  peer->SetValue(resultVariable, result, NoChangeValueFlags);
}

void RemoteWindowThread::OnNotify(VariableIdentifier identifier) {
  if (identifier.GetName() != QLatin1String("exit")) return;
  QString window = identifier.GetPackage();
  // Package Dialogs\id\main gives window main.
  if (window.startsWith(kExitPackagePrefix)) window = window.mid(kExitPackagePrefix.size());
  const int code = peer->GetValue(identifier, QVariant()).toInt();
  manager->Exit(window, code);
}
