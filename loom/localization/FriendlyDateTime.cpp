/*
 * Formats an ISO date-time relative to the current day, taking its wording from shared variables
 * and the date and time style from the system locale. The words are looked up at every call, so a
 * changed language shows in the next text.
 */
#include "loom/localization/FriendlyDateTime.h"

#include <QDateTime>
#include <QLocale>

#include "loom/varbank/IDataPeer.h"

namespace {

const char kPackage[] = "Localization\\Formatters\\FriendlyDateTime";
// Subscribe and Unsubscribe both walk this list, so a new word must be added here for its changes
// to be noticed.
const char* const kWords[] = {"full_format", "today_word", "yesterday_word", "tomorrow_word"};

}  // namespace

FriendlyDateTime::FriendlyDateTime(IDataPeer* p, bool d) : Formatter(p), dateOnly(d) {}

Formatter* FriendlyDateTime::Clone() const { return new FriendlyDateTime(peer, dateOnly); }

QString FriendlyDateTime::Word(const QString& name, const QString& english) const {
  if (!peer) return english;
  return peer->GetValue(VariableIdentifier(name, kPackage), english).toString();
}

QString FriendlyDateTime::FormatString(const QVariant& rawValue) {
  QDateTime dt = QDateTime::fromString(rawValue.toString(), Qt::ISODate);
  QDateTime now = QDateTime::currentDateTime();
  QLocale locale = QLocale::system();
  QString time = dt.isValid() ? locale.toString(dt.time(), QLocale::ShortFormat) : QString();
  QString day;
  if (dt.isValid()) {
    // Counts from the given date to today, so yesterday gives 1 and tomorrow -1.
    qint64 n = dt.date().daysTo(now.date());
    if (n == -1)
      day = Word("tomorrow_word", "Tomorrow");
    else if (n == 0)
      day = Word("today_word", "Today");
    else if (n == 1)
      day = Word("yesterday_word", "Yesterday");
    else
      day = locale.toString(dt.date(), QLocale::ShortFormat);
  }
  if (dateOnly) return day;
  // Both texts go into one arg() call, so a "%" sequence inside the day text is not taken for a
  // placeholder.
  return Word("full_format", "%1, %2").arg(day, time);
}

void FriendlyDateTime::Subscribe(QObject* receiver, const char* slot) {
  if (!peer) return;
  for (const char* name : kWords) peer->Subscribe(VariableIdentifier(name, kPackage), receiver, slot);
}

void FriendlyDateTime::Unsubscribe(QObject* receiver, const char* slot) {
  if (!peer) return;
  for (const char* name : kWords) peer->Unsubscribe(VariableIdentifier(name, kPackage), receiver, slot);
}
