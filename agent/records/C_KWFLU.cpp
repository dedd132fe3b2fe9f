#include "agent/records/C_KWFLU.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "agent/foundation/KWLog.h"

namespace {

std::atomic<int> g_defaultVersion{0};

// Number of bytes the text takes in UTF-8, without building the bytes. A lone
// surrogate is written as U+FFFD by the encoder, three bytes.
qsizetype Utf8Length(const QString& text) {
  qsizetype total = 0;
  const QChar* p = text.constData();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i].unicode();
    if (c < 0x80) {
      total += 1;
    } else if (c < 0x800) {
      total += 2;
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
      total += 4;
      ++i;
    } else {
      total += 3;
    }
  }
  return total;
}

// The decimal digits of n >= 0, written at the end of buf; returns where they start.
char* Digits(qsizetype n, char* end) {
  char* at = end;
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  return at;
}

// Bytes decoded as UTF-8 up to the first zero byte, as the C-string readers did.
QString DecodeUpToZero(const char* data, qsizetype size) {
  const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
  if (zero) size = static_cast<const char*>(zero) - data;
  return QString::fromUtf8(data, size);
}

// A length written as plain decimal digits, as every writer does, read without
// the general number reader; -1 for any other form (sign, spaces, too long),
// which goes to that reader.
qlonglong PlainLength(const char* data, qsizetype size) {
  if (size <= 0 || size > 18) return -1;
  qlonglong n = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const unsigned d = static_cast<unsigned char>(data[i]) - unsigned{'0'};
    if (d > 9) return -1;
    n = n * 10 + d;
  }
  return n;
}

qsizetype Find(const QByteArray& bytes, char c, qsizetype from) { return bytes.indexOf(c, from); }

QLatin1String HeadMarker(bool command) { return command ? QLatin1String("command=") : QLatin1String("type="); }

// The command or type a block head names: what follows the marker, else the whole head.
QString NameInHead(const char* data, qsizetype size, bool command) {
  const QString head = DecodeUpToZero(data, size);
  const QLatin1String marker = HeadMarker(command);
  const qsizetype at = head.indexOf(marker);
  return at >= 0 ? head.mid(at + marker.size()) : head;
}

// Names a reply keeps shared; past this, a reply that keeps inventing new ones
// has them decoded each time instead of searched for.
constexpr qsizetype kMaxNames = 64;
constexpr qsizetype kMaxReserved = 64;

}  // namespace

const QString& C_KWFLU::NameCache::Name(const char* data, qsizetype size, bool head) {
  const qsizetype count = m_entries.size();
  // Blocks name their keys in the same order, so the search starts after the last find.
  for (qsizetype k = 0; k < count; ++k) {
    qsizetype i = m_next + k;
    if (i >= count) i -= count;
    const Entry& e = m_entries[i];
    if (e.head == head && e.bytes.size() == size && std::memcmp(e.bytes.constData(), data, size) == 0) {
      m_next = i + 1 < count ? i + 1 : 0;
      return e.text;
    }
  }
  // Only block heads go through a cache, so a head's marker is "type=".
  QString text = head ? NameInHead(data, size, false) : DecodeUpToZero(data, size);
  if (count >= kMaxNames) {
    m_uncached = std::move(text);
    return m_uncached;
  }
  m_entries.append(Entry{head, QByteArray(data, size), std::move(text)});
  m_next = 0;
  return m_entries.back().text;
}

C_KWFLU::C_KWFLU() = default;
C_KWFLU::~C_KWFLU() = default;

void C_KWFLU::Clear() {
  m_stored.clear();
  m_version = 0;
  m_command.clear();
  // Lists shared with other blocks of a reply are let go rather than copied empty.
  if (m_keys.isDetached()) {
    m_keys.clear();
  } else {
    m_keys = QStringList();
  }
  m_values.clear();
  if (m_ends.isDetached()) {
    m_ends.clear();
  } else {
    m_ends = QList<qsizetype>();
  }
}

void C_KWFLU::SetCommand(const QString& command) { m_command = command; }
QString C_KWFLU::GetCommand() const { return m_command; }
void C_KWFLU::SetVersion(int version) { m_version = version; }

void C_KWFLU::AddValue(const QString& key, const QString& value) {
  m_keys.append(key);
  m_values.append(value);
  m_ends.append(m_values.size());
}

void C_KWFLU::AddValues(const QString& key, const QStringList& values) {
  m_keys.append(key);
  m_values.append(values);
  m_ends.append(m_values.size());
}

int C_KWFLU::GetCount() const { return static_cast<int>(m_keys.size()); }

void C_KWFLU::GetEntry(int index, QString& key, QStringList& values) const {
  values.clear();
  if (index < 0 || index >= m_keys.size()) return;
  key = m_keys[index];
  const qsizetype start = index > 0 ? m_ends[index - 1] : 0;
  values = m_values.mid(start, m_ends[index] - start);
}

void C_KWFLU::GetValues(const QString& key, QStringList& values) const {
  values.clear();
  const qsizetype i = m_keys.indexOf(key);
  if (i < 0) return;
  const qsizetype start = i > 0 ? m_ends[i - 1] : 0;
  values = m_values.mid(start, m_ends[i] - start);
}

QString C_KWFLU::GetValue(const QString& key) const {
  const qsizetype i = m_keys.indexOf(key);
  if (i < 0) return QString();
  const qsizetype start = i > 0 ? m_ends[i - 1] : 0;
  return start < m_ends[i] ? m_values[start] : QString();
}

void C_KWFLU::SetDefaultVersion(int version) { g_defaultVersion.store(version); }
int C_KWFLU::GetDefaultVersion() { return g_defaultVersion.load(); }

QString C_KWFLU::GetFLUString() const {
  if (!m_stored.isEmpty()) return m_stored;
  // Two passes: the first measures, so that the text is allocated once at its
  // final size instead of growing (and being copied) as it is written.
  std::vector<qsizetype> lengths(static_cast<size_t>(m_values.size()), -1);
  qsizetype total = 2;  // "#;"
  if (!m_command.isEmpty()) total += 4 + 8 + m_command.size();
  char digits[24];
  for (qsizetype i = 0; i < m_keys.size(); ++i) {
    if (m_keys[i].isEmpty()) continue;
    bool any = false;
    for (qsizetype j = i > 0 ? m_ends[i - 1] : 0; j < m_ends[i]; ++j) {
      const QString& v = m_values[j];
      if (v.isEmpty()) continue;
      if (!any) total += m_keys[i].size() + 2;
      any = true;
      const qsizetype bytes = Utf8Length(v);
      lengths[static_cast<size_t>(j)] = bytes;
      total += (digits + sizeof digits - Digits(bytes, digits + sizeof digits)) + v.size() + 2;
    }
  }
  QString text;
  text.reserve(total);
  if (!m_command.isEmpty()) {
    int version = m_version != 0 ? m_version : GetDefaultVersion();
    if (version < 4) version = 4;
    // The version tag of a FLU text: the toolkit's two letters, kind 5, the version.
    text.append(QLatin1Char('K'));
    text.append(QLatin1Char('W'));
    text.append(QChar(5));
    text.append(QChar(static_cast<char16_t>(version & 0xFF)));
    text.append(QLatin1String("command="));
    text.append(m_command);
  }
  for (qsizetype i = 0; i < m_keys.size(); ++i) {
    if (m_keys[i].isEmpty()) {
      KWLogError(QStringLiteral("C_KWFLU::GetFLUString() > invalid key "));
      continue;
    }
    bool any = false;
    for (qsizetype j = i > 0 ? m_ends[i - 1] : 0; j < m_ends[i]; ++j) {
      const QString& v = m_values[j];
      if (v.isEmpty()) continue;
      if (!any) {
        text.append(QLatin1Char('#'));
        text.append(m_keys[i]);
        text.append(QLatin1Char('='));
        any = true;
      }
      const char* first = Digits(lengths[static_cast<size_t>(j)], digits + sizeof digits);
      text.append(QLatin1String(first, digits + sizeof digits - first));
      text.append(QLatin1Char('|'));
      text.append(v);
      text.append(QLatin1Char('|'));
    }
  }
  text.append(QLatin1String("#;"));
  return text;
}

int C_KWFLU::Parse(const QByteArray& bytes, qsizetype& pos, HeadKind kind, bool* logLine, NameCache* names) {
  *logLine = false;
  const qsizetype size = bytes.size();
  const char* data = bytes.constData();
  if (pos >= size) return 14;

  const qsizetype hash = Find(bytes, '#', pos);
  if (hash < 0) {
    *logLine = true;
    return 14;
  }
  m_command = names ? names->Name(data + pos, hash - pos, true)
                    : NameInHead(data + pos, hash - pos, kind == HeadKind::Command);
  pos = hash + 1;
  if (names) {
    // Sized as the block before, within a bound: one huge block must not make
    // every small block after it hold room it never uses.
    const qsizetype entries = std::min(names->m_lastEntries, kMaxReserved);
    if (!m_keys.isEmpty()) {
      m_keys.reserve(m_keys.size() + entries);
      m_ends.reserve(m_ends.size() + entries);
    }
    m_values.reserve(m_values.size() + std::min(names->m_lastValues, kMaxReserved));
  }

  // A fresh block of a reply reads its keys and ends into the cache's lists; it
  // takes them (shared with the block before when they are the same) at its end.
  const bool shared = names && m_keys.isEmpty();
  QStringList& keys = shared ? names->m_keys : m_keys;
  QList<qsizetype>& ends = shared ? names->m_ends : m_ends;
  if (shared) {
    keys.clear();
    ends.clear();
  }
  auto fail = [&] {
    if (shared) {
      m_keys = keys;
      m_ends = ends;
    }
    return 14;
  };

  while (pos < size) {
    const qsizetype eq = Find(bytes, '=', pos);
    if (eq < 0) {
      *logLine = true;
      return fail();
    }
    // The cache's name stays in place until its next call, after this entry.
    QString decoded;
    const QString& key =
        names ? names->Name(data + pos, eq - pos, false) : (decoded = DecodeUpToZero(data + pos, eq - pos));
    pos = eq + 1;

    // The entry's values go straight to the shared list; a failure takes them back.
    const qsizetype firstValue = m_values.size();
    qsizetype bar = Find(bytes, '|', pos);
    while (bar > pos) {
      qlonglong n = PlainLength(data + pos, bar - pos);
      if (n < 0) {
        bool ok = false;
        n = QByteArray::fromRawData(data + pos, bar - pos).toLongLong(&ok);
        if (!ok) n = 0;
      }
      pos = bar + 1;
      // A length that runs past the end, or a negative one, can only come from a
      // cut or forged text: refuse it rather than read outside the value.
      if (n < 0 || n > size - pos) {
        m_values.resize(firstValue);
        return fail();
      }
      m_values.append(DecodeUpToZero(data + pos, static_cast<qsizetype>(n)));
      // The value and the one byte after it, whatever it is.
      pos = std::min(pos + static_cast<qsizetype>(n) + 1, size);
      if (pos < size && data[pos] == '#') {
        ++pos;
        break;
      }
      bar = pos < size ? Find(bytes, '|', pos) : -1;
    }
    keys.append(key);
    ends.append(m_values.size());

    if (pos < size && data[pos] == ';') {
      ++pos;
      if (shared) {
        if (keys != names->m_lastKeys) names->m_lastKeys = keys;
        if (ends != names->m_lastEnds) names->m_lastEnds = ends;
        m_keys = names->m_lastKeys;
        m_ends = names->m_lastEnds;
      }
      if (names) {
        names->m_lastEntries = m_keys.size();
        names->m_lastValues = m_values.size();
      }
      return 0;
    }
  }
  return fail();
}

int C_KWFLU::SetFLUString(const QString& text) {
  m_stored = text;
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty()) return 14;
  qsizetype pos = 0;
  bool logLine = false;
  const int rc = Parse(bytes, pos, HeadKind::Command, &logLine, nullptr);
  if (rc != 0 && logLine) {
    // The text may be a login request: its size says enough, its content stays out of the log.
    KWLogError(QStringLiteral("C_KWFLU::SetFLUString() [%1 bytes] bad FLU").arg(bytes.size()));
  }
  return rc;
}

bool C_KWFLU::ParseBlock(const QByteArray& bytes, qsizetype& pos, NameCache* names) {
  bool logLine = false;
  return Parse(bytes, pos, HeadKind::BlockType, &logLine, names) == 0;
}
