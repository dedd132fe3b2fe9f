#include "agent/foundation/KWList.h"

namespace {

const QChar kMarker[6] = {QChar(0x00B5), QChar(0x003F), QChar(0x00A3),
                          QChar(0x00DE), QChar(0x00A4), QChar(0x0024)};
constexpr qsizetype kMarkerLength = 6;

QStringView Marker() { return QStringView(kMarker, kMarkerLength); }

// The item-edge rule on a view: one marker off the front, then one off the back.
QStringView StripMarkerView(QStringView item) {
  if (item.startsWith(Marker())) item = item.sliced(kMarkerLength);
  if (item.endsWith(Marker())) item.chop(kMarkerLength);
  return item;
}

// Decimal value of a text, 0 when it is not a number.
qsizetype DecimalOrZero(QStringView text) {
  bool ok = false;
  qlonglong v = text.toLongLong(&ok);
  return ok ? static_cast<qsizetype>(v) : 0;
}

}  // namespace

QStringView EmptyItemMarker() { return Marker(); }

QString JoinList(const QStringList& items, char separator) {
  const QChar s = QLatin1Char(separator);
  qsizetype estimate = 0;
  for (const QString& item : items) estimate += item.size() + 2 * kMarkerLength + 1;
  QString result;
  result.reserve(estimate);
  for (const QString& item : items) {
    if (item.isEmpty()) {
      result.append(Marker());
    } else {
      const bool guardFront = item.front() == s;
      const bool guardBack = item.back() == s;
      if (guardFront) result.append(Marker());
      for (QChar c : item) {
        result.append(c);
        if (c == s) result.append(s);
      }
      if (guardBack) result.append(Marker());
    }
    result.append(s);
  }
  if (result.endsWith(s)) result.chop(1);
  return result;
}

QStringList SplitList(const QString& text, char separator) {
  const QChar s = QLatin1Char(separator);
  const QChar* data = text.constData();
  const qsizetype n = text.size();
  QStringList result;
  // A doubled separator is one literal separator inside the item; the item is then
  // rebuilt in this buffer, otherwise it is taken as one slice of the text.
  QString unescaped;
  qsizetype start = 0;
  bool hasPairs = false;
  auto takeItem = [&](qsizetype end) {
    if (hasPairs) {
      unescaped.append(QStringView(data + start, end - start));
      result.append(StripMarkerView(unescaped).toString());
      unescaped.clear();
      hasPairs = false;
    } else {
      result.append(StripMarkerView(QStringView(data + start, end - start)).toString());
    }
  };
  qsizetype i = 0;
  while (i < n) {
    if (data[i] != s) {
      ++i;
      continue;
    }
    if (i + 1 < n && data[i + 1] == s) {
      // Keep one separator of the pair as text and go on after the pair.
      unescaped.append(QStringView(data + start, i + 1 - start));
      hasPairs = true;
      i += 2;
      start = i;
      continue;
    }
    takeItem(i);
    ++i;
    start = i;
  }
  takeItem(n);
  return result;
}

void StripEmptyMarker(QString& text) {
  if (text.startsWith(Marker())) text.remove(0, kMarkerLength);
  if (text.endsWith(Marker())) text.chop(kMarkerLength);
}

QStringList SplitLengthPrefixed(const QString& text, char separator) {
  const QChar s = QLatin1Char(separator);
  const qsizetype size = text.size();
  QStringList result;
  qsizetype g = text.indexOf(s);
  if (g < 0) return result;
  qsizetype n = DecimalOrZero(QStringView(text).first(g));
  while (g >= 0) {
    // A negative length reads as an empty item rather than running backwards.
    const qsizetype take = std::max<qsizetype>(0, std::min(n, size - (g + 1)));
    result.append(text.mid(g + 1, take));
    const qsizetype h = g + std::max<qsizetype>(0, n) + 2;
    if (h >= size) break;
    g = text.indexOf(s, h);
    n = DecimalOrZero(g < 0 ? QStringView(text).sliced(h) : QStringView(text).sliced(h, g - h));
  }
  return result;
}
