/*
 * Writes the notification value to the formatter's variable when an update is signalled; without a
 * peer it does nothing.
 */
#include "loom/localization/NotificationThread.h"

#include "loom/varbank/IDataPeer.h"

NotificationThread::NotificationThread(IDataPeer* p, QObject* parent) : QThread(parent), peer(p) {}

void NotificationThread::NotifyFormatterUpdate(VariableIdentifier functionalityId, QVariant notificationValue) {
  if (peer) peer->SetValue(functionalityId, notificationValue, NoChangeValueFlags);
}
