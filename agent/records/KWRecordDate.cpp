/*
 * Turns a record's fixed-width date text into a QDateTime and back, reading each field by its
 * position.
 */
#include "agent/records/KWRecordDate.h"

namespace {

// The number of `count` digits at `pos`, or -1.
int Digits(const QString& text, int pos, int count) {
  int value = 0;
  for (int i = pos; i < pos + count; ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

bool ReadRecordDate(const QString& text, QDateTime& when) {
  // The length is tested first, as the indexing here and in Digits relies on 19 characters.
  if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' ||
      text[13] != u':' || text[16] != u':') {
    return false;
  }
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  const QDate date(year, month, day);
  const QTime time(hour, minute, second);
  // Digits alone make no date: "2023-02-29 10:00:00" passes the tests above but is no valid QDate,
  // and the caller's value stays untouched.
  if (!date.isValid() || !time.isValid()) return false;
  when = QDateTime(date, time, Qt::UTC);
  return true;
}

QString RecordDateText(const QDateTime& when, const char* format) {
  return when.toString(QLatin1String(format));
}
