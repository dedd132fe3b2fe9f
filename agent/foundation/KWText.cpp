/*
 * Converts numbers, flags, sizes and crypt names to text and back, and trims or encodes text. The
 * pairs match: what NumberToString, Utf8ToHex and CryptTypeName write is what StringToInt64,
 * HexToUtf8 and CryptTypeFromName read. These readers answer bad input with 0 or an empty text and
 * report no error. Translate, which also supplies the unit in SizeText, and the one-argument
 * CryptedSize ask the application centre on each call and still answer without one. The sequence
 * counter is the only state kept here.
 */
#include "agent/foundation/KWText.h"

#include "agent/foundation/I_KWAppCenter.h"
#include <QByteArray>
#include <cstring>
#include <mutex>

QString NumberToString(uint64_t value) { return QString::number(static_cast<quint64>(value)); }

// A negative number survives the trip through NumberToString: -1 is written as
// 18446744073709551615, which the signed reader refuses, the unsigned one accepts and the cast
// turns back into -1. Empty or unreadable text gives 0, so a caller that must tell it from a real
// zero has to check first.
int64_t StringToInt64(const QString& text) {
  if (text.isEmpty()) return 0;
  // Plain decimal digits, the form nearly every figure comes in, are read here;
  // any other form (sign, spaces, too long to be sure of) by the locale reader.
  if (text.size() <= 18) {
    // Eighteen digits reach at most 999999999999999999, well inside the signed 64-bit range, so
    // the sum below cannot overflow.
    int64_t value = 0;
    bool plain = true;
    for (const QChar c : text) {
      // The unsigned difference makes one test enough: '-' (45) minus '0' (48) wraps to
      // 4294967293, which is above 9 just as a letter is.
      const unsigned d = c.unicode() - unsigned{u'0'};
      if (d > 9) {
        plain = false;
        break;
      }
      value = value * 10 + d;
    }
    if (plain) return value;
  }
  bool ok = false;
  const qlonglong signedValue = text.toLongLong(&ok, 10);
  if (ok) return signedValue;
  // The unsigned form is what NumberToString writes for a negative number.
  const qulonglong unsignedValue = text.toULongLong(&ok, 10);
  if (ok) return static_cast<int64_t>(unsignedValue);
  return 0;
}

QString DoubleToString(double value) { return QString::number(value, 'f', 20); }

double StringToDouble(const QString& text) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  return ok ? v : 0.0;
}

// Checks the form and not the range: "-" alone and "+5" are refused, while thirty digits pass and
// StringToInt64 then returns 0 for them.
bool IsInteger(const QString& text) {
  qsizetype i = 0;
  if (i < text.size() && text[i] == QLatin1Char('-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

QString BoolToString(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

bool StringToBool(const QString& text) {
  return text == QLatin1String("1") || text == QLatin1String("-1");
}

uint64_t NextSequenceNumber() {
  static std::mutex mutex;
  static uint64_t counter = 1;
  std::lock_guard<std::mutex> lock(mutex);
  return counter++;
}

QString ReplaceAll(const QString& text, const QString& from, const QString& to) {
  QString copy = text;
  return copy.replace(from, to, Qt::CaseSensitive);
}

QString StripTrailing(const QString& text, const QString& suffix) {
  QString copy = text;
  // An empty suffix would never stop repeating.
  if (suffix.isEmpty()) return copy;
  while (copy.endsWith(suffix)) copy.chop(suffix.size());
  return copy;
}

QString TrimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin] == QLatin1Char(' ')) ++begin;
  while (end > begin && text[end - 1] == QLatin1Char(' ')) --end;
  return text.mid(begin, end - begin);
}

// Shortens the caller's own text as well as returning it, so the argument has to be a named
// variable.
QString TrimLineEnds(QString& text) {
  qsizetype end = text.size();
  while (end > 0 && (text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r'))) {
    --end;
  }
  text.truncate(end);
  return text;
}

QString Utf8ToHex(const QString& text) {
  return QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

// Takes upper-case digits only, as Utf8ToHex writes them: "4B57" gives "KW", but "4b57" or an odd
// length gives a null text.
QString HexToUtf8(const QString& text) {
  if (text.size() % 2 != 0) return QString();
  QByteArray bytes;
  bytes.reserve(text.size() / 2);
  auto digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  for (qsizetype i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i].unicode());
    const int lo = digit(text[i + 1].unicode());
    if (hi < 0 || lo < 0) return QString();
    bytes.append(static_cast<char>(hi * 16 + lo));
  }
  return QString::fromUtf8(bytes);
}

namespace {

char* CopyBytes(const QByteArray& bytes) {
  char* out = new char[static_cast<size_t>(bytes.size()) + 1];
  std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
  out[bytes.size()] = '\0';
  return out;
}

}  // namespace

char* ToUtf8CString(const QString& text) { return CopyBytes(text.toUtf8()); }

char* ToLocal8BitCString(const QString& text) { return CopyBytes(text.toLocal8Bit()); }

QString Translate(const char* text) {
  const QString plain = QString::fromLatin1(text);
  if (I_KWAppCenter* centre = GetAppCenter()) {
    QString translated = centre->GetSetting(QStringLiteral("IDTS_") + plain);
    if (!translated.isEmpty()) return translated;
  }
  return plain;
}

QString SizeText(uint64_t bytes, int32_t kind) {
  constexpr double kKilo = 1024.0;
  constexpr uint64_t k1 = 1024ULL;
  constexpr uint64_t k2 = k1 * 1024ULL;
  constexpr uint64_t k3 = k2 * 1024ULL;
  constexpr uint64_t k4 = k3 * 1024ULL;
  // Kinds 1 to 3 count significant digits, 4 to 6 give one to three decimals, and others act as 3:
  // 1536 bytes read "1.5 Ko" with kind 3 and "1.50 Ko" with kind 5.
  auto format = [kind](double v) {
    if (kind >= 1 && kind <= 3) return QString::number(v, 'g', kind);
    if (kind >= 4 && kind <= 6) return QString::number(v, 'f', kind - 3);
    return QString::number(v, 'g', 3);
  };
  const double n = static_cast<double>(bytes);
  QString number;
  const char* unit;
  // The unit changes above 999 and not at 1024, so 1000 bytes become "0.977 Ko". With three
  // significant digits a value of 1000 would print as "1e+03".
  if (bytes > 999 * k4) {
    number = format(n / (kKilo * kKilo * kKilo * kKilo * kKilo));
    unit = "Po";
  } else if (bytes > 999 * k3) {
    number = format(n / (kKilo * kKilo * kKilo * kKilo));
    unit = "To";
  } else if (bytes > 999 * k2) {
    number = format(n / (kKilo * kKilo * kKilo));
    unit = "Go";
  } else if (bytes > 999 * k1) {
    number = format(n / (kKilo * kKilo));
    unit = "Mo";
  } else if (bytes > 999) {
    number = format(n / kKilo);
    unit = "Ko";
  } else {
    number = NumberToString(bytes);
    unit = "o";
  }
  return number + QLatin1Char(' ') + Translate(unit);
}

QString SizeRatioText(uint64_t used, uint64_t total) {
  return SizeText(used, 3) + QStringLiteral(" / ") + SizeText(total, 3);
}

QString CryptTypeName(int32_t code) {
  switch (code) {
    case 1:
      return QStringLiteral("KW3DES2");
    case 2:
      return QStringLiteral("KW3DESCBC");
    default:
      return QStringLiteral("NOT_CRYPTED");
  }
}

int32_t CryptTypeFromName(const QString& name) {
  if (name == QLatin1String("KW3DES2")) return 1;
  if (name == QLatin1String("KW3DESCBC")) return 2;
  return 0;
}

uint64_t CryptedSize(uint64_t plainSize, int32_t cryptType) {
  if (cryptType != 1 && cryptType != 2) return plainSize;
  if (plainSize % 8 == 0) return plainSize + 12;
  // 13 gives 8 + 20 = 28, that is 16 padded bytes and the 12-byte header.
  return (plainSize & ~uint64_t{7}) + 20;
}

uint64_t CryptedSize(uint64_t plainSize) {
  I_KWAppCenter* centre = GetAppCenter();
  const QString name = centre ? centre->GetSetting(QStringLiteral("crypto_type")) : QString();
  return CryptedSize(plainSize, CryptTypeFromName(name));
}
