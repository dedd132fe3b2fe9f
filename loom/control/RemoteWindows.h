#pragma once
// Modal dialogs asked for through shared variables: a request written to
// "@Dialogs:create" runs on a thread of its own until its dialog ends, and
// its result is published in "@Dialogs\id\<window>:result".
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariantHash>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;
class IDialogManager;

class RemoteWindowThread;

class RemoteWindowObserver : public QObject {
  Q_OBJECT
 public:
  RemoteWindowObserver(IDialogManager* manager, IDataPeer* peer);
  // Waits, bounded, for the requests still running: they use the peer,
  // which goes after this.
  void WaitForRequests(int timeoutMs = 10000);

 public slots:
  void OnNotify(VariableIdentifier identifier);

 private:
  IDialogManager* manager;
  IDataPeer* peer;
  QList<QPointer<RemoteWindowThread>> running;
};

class RemoteWindowThread : public QThread {
  Q_OBJECT
 public:
  RemoteWindowThread(IDialogManager* manager, IDataPeer* peer, const QVariantHash& request);

 public slots:
  void OnNotify(VariableIdentifier identifier);

 protected:
  void run() override;

 private:
  IDialogManager* manager;
  IDataPeer* peer;
  QVariantHash request;
};
