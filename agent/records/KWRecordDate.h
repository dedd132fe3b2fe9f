#pragma once
// The record texts' date form "yyyy-MM-dd hh:mm:ss", read and written as a
// plain calendar time: no time zone is consulted, so reading a listing of a
// million lines asks the system nothing, and a daylight-saving change cannot
// move a date.
#include <QDateTime>
#include <QString>

// False for a text that is not exactly a valid date of that form.
bool ReadRecordDate(const QString& text, QDateTime& when);
QString RecordDateText(const QDateTime& when, const char* format = "yyyy-MM-dd hh:mm:ss");
