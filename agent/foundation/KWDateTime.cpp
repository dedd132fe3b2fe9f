#include "agent/foundation/KWDateTime.h"

#include <QTime>


#include "agent/foundation/KWText.h"

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

}  // namespace

int32_t MinutesFromUtcAt(const QDateTime& when) {
  const QDateTime utc = when.toUTC();
  // The same wall-clock reading taken as UTC: the gap to the real UTC instant is
  // the offset of that date, daylight saving time included.
  const QDateTime relabelled(when.date(), when.time(), Qt::UTC);
  return static_cast<int32_t>(relabelled.secsTo(utc) / 60);
}

int32_t MinutesFromUtc() { return MinutesFromUtcAt(QDateTime::currentDateTime()); }

int32_t CurrentDayOfWeek() { return QDate::currentDate().dayOfWeek(); }

QDateTime ParseDateTime(QString text) {
  QDateTime when = QDateTime::fromString(text, kDateTimeFormat);
  if (!when.isValid()) when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd h:mm:ss"));
  return when;
}

QString DateTimeText(QDateTime when) { return when.toString(kDateTimeFormat); }

QString ShortDateTimeText(QDateTime when) {
  return when.toString(QStringLiteral("dd/MM/yy HH:mm"));
}

QString NowText() { return DateTimeText(QDateTime::currentDateTime()); }

QString NowTimeText() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")); }

QElapsedTimer StartStopwatch() {
  QElapsedTimer stopwatch;
  stopwatch.start();
  return stopwatch;
}

QString ElapsedText(qint64 elapsedMs) {
  // Starting at 750 ms rounds a fraction of 250 ms or more up to a whole second.
  return QTime(0, 0, 0, 750).addMSecs(elapsedMs).toString(QStringLiteral("hh:mm:ss"));
}

QString ElapsedText(const QElapsedTimer& stopwatch) { return ElapsedText(stopwatch.elapsed()); }

QString DurationText(uint64_t seconds) {
  const uint64_t days = seconds / 86400;
  const uint64_t hours = seconds % 86400 / 3600;
  const uint64_t minutes = seconds % 3600 / 60;
  const uint64_t secs = seconds % 60;
  auto part = [](uint64_t n, const char* unit) { return NumberToString(n) + Translate(unit); };
  if (days > 0) return part(days, "j") + QLatin1Char(' ') + part(hours, "h");
  if (hours > 0) return part(hours, "h") + QLatin1Char(' ') + part(minutes, "m");
  if (minutes > 0) return part(minutes, "m") + QLatin1Char(' ') + part(secs, "s");
  return part(secs, "s");
}

QString UniqueStamp() {
  const QDateTime now = QDateTime::currentDateTime();
  QString digits = now.date().toString(QStringLiteral("ddMMyy")) +
                   now.time().toString(QStringLiteral("hhmmsszzz"));
  // Digits raised by 32 become the letters P to Y.
  for (QChar& c : digits) c = QChar(static_cast<char16_t>(c.unicode() + 32));
  return QLatin1Char('#') + digits;
}
