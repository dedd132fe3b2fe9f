#include "agent/foundation/KWList.h"

#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const QChar kMarker[6] = {QChar(0x00B5), QChar(0x003F), QChar(0x00A3),
                          QChar(0x00DE), QChar(0x00A4), QChar(0x0024)};
constexpr qsizetype kMarkerLength = 6;

QStringView Marker() { return QStringView(kMarker, kMarkerLength); }

// The item-edge rule on a view: one marker off the front, then one off the back.
// The first character is tested alone first: nearly no item starts with the marker.
inline QStringView StripMarkerView(QStringView item) {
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

// Where the separator stands in the text, found sixteen characters at a time.
using SeparatorPositions = QVarLengthArray<qsizetype, 64>;

void FindSeparators(const char16_t* data, qsizetype n, char16_t s, SeparatorPositions& at) {
  qsizetype i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi16(static_cast<short>(s));
  for (; i + 16 <= n; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 8));
    // One mask bit per character.
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(low, needle), _mm_cmpeq_epi16(high, needle))));
    while (hits != 0) {
      at.append(i + std::countr_zero(hits));
      hits &= hits - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (data[i] == s) at.append(i);
  }
}

// The items of a split share blocks of memory: one allocation serves a whole
// listing line instead of one per item. Each item is written with its own
// terminating zero, so it is an ordinary string to every reader, and a writer
// detaches it as it would any shared string. A block holds at most a few
// thousand characters, so an item kept alone keeps little else alive.
constexpr qsizetype kBlockCharacters = 4096;

class ItemBlock {
 public:
  // Room for `need` characters; `rest` bounds what the remaining items need.
  char16_t* Reserve(qsizetype need, qsizetype rest) {
    if (block_.isNull() || limit_ - next_ < need) {
      const qsizetype size = std::max(need, std::min(rest, kBlockCharacters));
      block_ = QString(size, Qt::Uninitialized);
      next_ = reinterpret_cast<char16_t*>(block_.data());
      limit_ = next_ + size;
    }
    return next_;
  }

  // The item of `size` characters written at `at` in the reserved place, which
  // takes `used` characters of the block.
  QString Item(char16_t* at, qsizetype size, qsizetype used) {
    next_ += used;
    QString::DataPointer shared = block_.data_ptr();  // one more owner of the block
    shared.ptr = at;
    shared.size = size;
    return QString(std::move(shared));
  }

 private:
  QString block_;
  char16_t* next_ = nullptr;
  char16_t* limit_ = nullptr;
};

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
  const char16_t s = static_cast<unsigned char>(separator);
  const char16_t* const data = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();

  SeparatorPositions at;
  FindSeparators(data, n, s, at);
  at.append(n);  // the end of the text closes the last item

  // Every item goes straight into its place; pairs make fewer items than separators.
  QStringList result(at.size());
  QString* slot = result.data();
  ItemBlock block;
  qsizetype start = 0;
  for (qsizetype k = 0; k < at.size(); ++k) {
    // A separator followed at once by another is one literal separator.
    const qsizetype firstPair = k;
    while (k + 1 < at.size() && at[k] + 1 < n && at[k + 1] == at[k] + 1) k += 2;
    const qsizetype end = at[k];
    const qsizetype pairs = (k - firstPair) / 2;

    if (pairs == 0) {
      // Nothing to unescape: the edges are tested in place and only the item is copied.
      const QStringView item = StripMarkerView(QStringView(data + start, end - start));
      if (item.isEmpty()) {
        *slot++ = QString(text.constData(), 0);
      } else {
        char16_t* const out = block.Reserve(item.size() + 1, n - start + 1);
        std::memcpy(out, item.utf16(), static_cast<size_t>(item.size()) * sizeof(char16_t));
        out[item.size()] = u'\0';
        *slot++ = block.Item(out, item.size(), item.size() + 1);
      }
    } else {
      const qsizetype length = end - start - pairs;
      char16_t* const out = block.Reserve(length + 1, n - start + 1);
      char16_t* o = out;
      qsizetype from = start;
      for (qsizetype j = firstPair; j < k; j += 2) {
        const qsizetype upto = at[j] + 1;  // keeps the first of the pair
        std::memcpy(o, data + from, static_cast<size_t>(upto - from) * sizeof(char16_t));
        o += upto - from;
        from = upto + 1;
      }
      std::memcpy(o, data + from, static_cast<size_t>(end - from) * sizeof(char16_t));
      const QStringView item = StripMarkerView(QStringView(out, length));
      if (item.isEmpty()) {
        *slot++ = QString(text.constData(), 0);
      } else {
        const qsizetype offset = item.utf16() - out;
        out[offset + item.size()] = u'\0';
        *slot++ = block.Item(out + offset, item.size(), length + 1);
      }
    }
    start = end + 1;
  }
  result.resize(slot - result.constData());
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
