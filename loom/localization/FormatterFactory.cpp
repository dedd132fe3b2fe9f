/*
 * Creates formatters by name for callers and runs a thread whose event loop serves the formatter
 * it provides itself. Update signals of that formatter pass through this object's own signal to
 * the notification object, which writes the variable.
 */
#include "loom/localization/FormatterFactory.h"

#include <QDebug>

#include "loom/localization/FileSize.h"
#include "loom/localization/FriendlyDateTime.h"
#include "loom/localization/NotificationThread.h"
#include "loom/localization/SecondsSince.h"

FormatterFactory::FormatterFactory(IDataPeer* p) : QThread(nullptr), peer(p) {
  notificationThread = new NotificationThread(peer, this);
  connect(this, SIGNAL(FormatterUpdated(VariableIdentifier,QVariant)), notificationThread,
          SLOT(NotifyFormatterUpdate(VariableIdentifier,QVariant)));
  notificationThread->start(QThread::InheritPriority);
}

// The owner must have ended this thread with exit() and wait() before deleting the object, because
// the formatters destroyed here live in it.
FormatterFactory::~FormatterFactory() {
  // Qt aborts when a running QThread is destroyed, so this child is stopped before the base class
  // deletes it.
  notificationThread->exit(0);
  notificationThread->wait();
  for (Formatter* formatter : std::as_const(formatters)) {
    formatter->StopProviding();
    delete formatter;
  }
  formatters.clear();
}

Formatter* FormatterFactory::FromFormatName(IDataPeer* peer, const QString& formatName) {
  QString name = formatName.trimmed();
  if (name.isEmpty()) return nullptr;
  qDebug().noquote() << "FormatterFactory::FromFormatName, formatName=" << name;
  if (name == "friendly_seconds_since") return new SecondsSince(peer);
  if (name == "filesize") return new FileSize(peer);
  if (name == "friendly_date_time") return new FriendlyDateTime(peer, false);
  if (name == "friendly_date") return new FriendlyDateTime(peer, true);
  qWarning().noquote() << "FormatterFactory::FromFormatName, formatName='" + name + "' not recognized!";
  return nullptr;
}

void FormatterFactory::run() {
  // Created here and not in the constructor, so that the object belongs to this thread and its
  // queued slots run in exec() below.
  formatters.insert("filesize", new FileSize(peer));
  for (auto it = formatters.cbegin(); it != formatters.cend(); ++it) {
    if (it.value()->Provide(VariableIdentifier(it.key(), "Localization\\Formatters")))
      connect(it.value(), &Formatter::FormatterUpdated, this, &FormatterFactory::FormatterUpdated);
  }
  exec();
}
