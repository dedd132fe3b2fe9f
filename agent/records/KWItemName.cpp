/*
 * Turns outside text into a single item name, judges listing paths by their components and writes
 * signed numbers in the records' unsigned form.
 */
#include "agent/records/KWItemName.h"

#include <QStringList>

#include "agent/foundation/KWText.h"

QString SafeItemName(const QString& text, int maxBytes) {
  QString name;
  name.reserve(text.size());
  int bytes = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A surrogate pair is one character: both halves stay or go together.
    const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    QString piece = pair ? text.mid(i, 2) : QString(c);
    if (c.isLowSurrogate() || (c.isHighSurrogate() && !pair)) {
      piece = QStringLiteral("_");  // a lone half has no UTF-8 form
    } else if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
               c.unicode() == 0x7F) {
      piece = QStringLiteral("_");
    }
    const int size = static_cast<int>(piece.toUtf8().size());
    // The whole piece must fit: "abé" with maxBytes 3 stops at "ab", since é takes 2 bytes and 2 +
    // 2 exceeds 3.
    if (bytes + size > maxBytes) break;
    bytes += size;
    name += piece;
    if (pair) ++i;
  }
  // Tested after the cut, which can itself leave a dot name: "..a" at 2 bytes becomes "..".
  if (name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("_");
  return name;
}

bool IsSafeListingPath(const QString& path) {
  if (path.contains(QLatin1Char('\\')) || path.contains(QChar(0))) return false;
  for (const QString& part : path.split(QLatin1Char('/'))) {
    // Whole components are compared, so "a..b" passes and "a/../b" does not.
    if (part == QLatin1String(".") || part == QLatin1String("..")) return false;
  }
  return true;
}

QString SignedNumberText(int64_t value) { return NumberToString(static_cast<uint64_t>(value)); }
