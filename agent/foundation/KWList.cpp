#include "agent/foundation/KWList.h"

#include <QVarLengthArray>

namespace {

const QChar kMarker[6] = {QChar(0x00B5), QChar(0x003F), QChar(0x00A3),
                          QChar(0x00DE), QChar(0x00A4), QChar(0x0024)};
constexpr qsizetype kMarkerLength = 6;

QStringView Marker() { return QStringView(kMarker, kMarkerLength); }

// The item-edge rule on a view: one marker off the front, then one off the back.
// The first character is tested alone first: nearly no item starts with the marker.
QStringView StripMarkerView(QStringView item) {
  if (item.size() >= kMarkerLength && item.front() == kMarker[0] &&
      item.first(kMarkerLength) == Marker()) {
    item = item.sliced(kMarkerLength);
  }
  if (item.size() >= kMarkerLength && item[item.size() - kMarkerLength] == kMarker[0] &&
      item.last(kMarkerLength) == Marker()) {
    item.chop(kMarkerLength);
  }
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
  const QStringView view(text);
  const QChar* data = text.constData();
  const qsizetype n = text.size();

  // One scan finds where items end and which items hold doubled separators; the
  // items are then made with one allocation each.
  struct Bound {
    qsizetype end;
    qsizetype pairs;
  };
  QVarLengthArray<Bound, 32> bounds;
  qsizetype pairs = 0;
  qsizetype i = view.indexOf(s);
  while (i >= 0) {
    qsizetype next;
    if (i + 1 < n && data[i + 1] == s) {
      ++pairs;  // one literal separator; the scan goes on after the pair
      next = i + 2;
    } else {
      bounds.append({i, pairs});
      pairs = 0;
      next = i + 1;
    }
    i = next < n ? view.indexOf(s, next) : -1;
  }
  bounds.append({n, pairs});

  QStringList result;
  result.reserve(bounds.size());
  qsizetype start = 0;
  for (const Bound& b : bounds) {
    const QStringView raw(data + start, b.end - start);
    if (b.pairs == 0) {
      result.append(StripMarkerView(raw).toString());
    } else {
      QString item(raw.size() - b.pairs, Qt::Uninitialized);
      QChar* out = item.data();
      for (qsizetype k = 0; k < raw.size(); ++k) {
        *out++ = raw[k];
        if (raw[k] == s) ++k;  // inside an item every separator is the first of a pair
      }
      const QStringView stripped = StripMarkerView(item);
      result.append(stripped.size() == item.size() ? item : stripped.toString());
    }
    start = b.end + 1;
  }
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
