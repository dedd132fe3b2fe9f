/*
 * Turns a count of seconds into a phrase in the largest whole unit that fits, with the wording
 * read from shared variables through the peer. The subscriptions cover all four wordings, because
 * the one in use changes with the value.
 */
#include "loom/localization/SecondsSince.h"

#include "loom/varbank/IDataPeer.h"

namespace {

const char kPackage[] = "Localization\\Formatters\\Date\\Friendly";
const char* const kWords[] = {"seconds_ago", "minutes_ago", "hours_ago", "days_ago"};

}  // namespace

SecondsSince::SecondsSince(IDataPeer* p) : Formatter(p) {}

Formatter* SecondsSince::Clone() const { return new SecondsSince(peer); }

QString SecondsSince::FormatString(const QVariant& rawValue) {
  int s = rawValue.toInt();
  const char* name;
  int n;
  // Division drops the remainder: 119 gives 1 minute, and 7300 gives 7300 / 3600 = 2 hours.
  // Negative values stay with the seconds.
  if (s < 60) {
    name = kWords[0];
    n = s;
  } else if (s < 3600) {
    name = kWords[1];
    n = s / 60;
  } else if (s < 86400) {
    name = kWords[2];
    n = s / 3600;
  } else {
    name = kWords[3];
    n = s / 86400;
  }
  if (peer) {
    QVariant wording = peer->GetValue(VariableIdentifier(name, kPackage), QVariant());
    if (wording.isValid()) {
      QString t = wording.toString();
      if (t.contains(QLatin1String("%1"))) t.replace(QLatin1String("%1"), QString::number(n));
      // An empty wording falls through to the bare count, which is in seconds, not in the chosen
      // unit.
      if (!t.isEmpty()) return t;
    }
  }
  // Without wording the count itself is the most honest text.
  return QString::number(s);
}

void SecondsSince::Subscribe(QObject* receiver, const char* slot) {
  if (!peer) return;
  for (const char* name : kWords) peer->Subscribe(VariableIdentifier(name, kPackage), receiver, slot);
}

void SecondsSince::Unsubscribe(QObject* receiver, const char* slot) {
  if (!peer) return;
  for (const char* name : kWords) peer->Unsubscribe(VariableIdentifier(name, kPackage), receiver, slot);
}
