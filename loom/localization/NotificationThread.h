#pragma once
#include <QThread>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;

// Tells the readers of a provided formatter that its texts changed, by writing
// the provided variable.
class NotificationThread : public QThread {
  Q_OBJECT
 public:
  NotificationThread(IDataPeer* peer, QObject* parent);

 private slots:
  void NotifyFormatterUpdate(VariableIdentifier functionalityId, QVariant notificationValue);

 private:
  IDataPeer* peer;
};
