#pragma once
// The list escaping format of every record text, value file and list line:
// items joined by a one-character separator, the separator doubled inside an
// item, and a six-character marker standing for an empty item or guarding an
// item edge that touches the separator. Stores keep this format on disk, so it
// must stay character for character what other versions and processes write.
#include <QString>
#include <QStringList>
#include <QStringView>

// The six characters that stand for an empty item (Latin-1 B5 3F A3 DE A4 24).
QStringView EmptyItemMarker();

// Joins the items with the separator (taken as the Latin-1 character of that code).
QString JoinList(const QStringList& items, char separator);

// Splits a joined text back into its items; never returns an empty list.
QStringList SplitList(const QString& text, char separator);

// Removes one marker at the start of the text, then one at its end.
void StripEmptyMarker(QString& text);

// Reads the length-prefixed form "n S item S n S item ...", lengths in characters.
QStringList SplitLengthPrefixed(const QString& text, char separator);
