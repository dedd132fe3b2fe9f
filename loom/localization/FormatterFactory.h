#pragma once
// The thread of the provided formatters: readers of "@Localization\Formatters:…"
// are answered here, so a slow reader never holds up the plug-in thread.
#include <QHash>
#include <QThread>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"

class Formatter;
class IDataPeer;
class NotificationThread;

class FormatterFactory : public QThread {
  Q_OBJECT
 public:
  explicit FormatterFactory(IDataPeer* peer);
  ~FormatterFactory() override;

  // A new formatter of that name owned by the caller; null for an empty or
  // unknown name.
  static Formatter* FromFormatName(IDataPeer* peer, const QString& formatName);

 signals:
  void FormatterUpdated(VariableIdentifier functionalityId, QVariant notificationValue);

 protected:
  void run() override;

 private:
  IDataPeer* peer;
  NotificationThread* notificationThread;
  QHash<QString, Formatter*> formatters;
};
