#pragma once
// The agent's date and time conventions: "yyyy-MM-dd hh:mm:ss" in local time for
// logs, settings and records, and short texts for elapsed times and durations.
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

int32_t MinutesFromUtc();
int32_t MinutesFromUtcAt(const QDateTime& when);
int32_t CurrentDayOfWeek();
QDateTime ParseDateTime(QString text);
QString DateTimeText(QDateTime when);
QString ShortDateTimeText(QDateTime when);
QString NowText();
QString NowTimeText();
QElapsedTimer StartStopwatch();
QString ElapsedText(const QElapsedTimer& stopwatch);
// The same text for a number of elapsed milliseconds.
QString ElapsedText(qint64 elapsedMs);
QString DurationText(uint64_t seconds);
QString UniqueStamp();
