#include "agent/vaults/C_KWVaultFile.h"

#include <QFile>
#include <cstring>
#include <vector>

#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"

namespace {

void PutRecord(std::vector<unsigned char>& out, uint32_t offset, uint16_t length) {
  const unsigned char bytes[6] = {static_cast<unsigned char>(offset & 0xff),
                                  static_cast<unsigned char>((offset >> 8) & 0xff),
                                  static_cast<unsigned char>((offset >> 16) & 0xff),
                                  static_cast<unsigned char>((offset >> 24) & 0xff),
                                  static_cast<unsigned char>(length & 0xff),
                                  static_cast<unsigned char>((length >> 8) & 0xff)};
  out.insert(out.end(), bytes, bytes + 6);
}

}  // namespace

C_KWVaultFile::C_KWVaultFile(const QString& path, bool existing) : StringFile(true, false) {
  if (!IsMemory()) {
    // The base made a temporary pair of its own; the listing replaces it.
    const QString own = m_dataPath;
    _close();
    if (!own.isEmpty()) {
      KWLog(5, 1, 0, QStringLiteral("NV > C_KWVaultFile::C_KWVaultFile DelFile : ") + own);
      DelFile(own);
      DelFile(own + QStringLiteral(".idx"));
    }
  }
  m_temporary = false;
  m_count = 0;
  m_dataPath = path;
  m_indexPath = path + QStringLiteral(".idx");
  if (existing) {
    if (IsMemory() || !_open(true, false))
      KWLogError(QStringLiteral("Impossible de lire l'index du ListVault ") + m_indexPath);
    return;
  }
  BuildIndex(path);
}

C_KWVaultFile::~C_KWVaultFile() = default;

bool C_KWVaultFile::BuildIndex(const QString& path) {
  QFile data(path);
  if (!data.open(QIODevice::ReadOnly)) {
    KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (") + path + QStringLiteral(" cannot be opened)"));
    return false;
  }
  const bool memory = IsMemory();
  std::vector<unsigned char> index;
  QByteArray chunk;
  QByteArray carry;  // the bytes of a line cut by the end of a chunk
  int64_t position = 4;
  int64_t lineStart = 4;
  data.seek(4);
  auto takeLine = [&](const char* bytes, int64_t length) {
    // A line longer than the index's 16-bit length cannot be served: it is
    // left out whole rather than cut into records that are no items.
    if (length > kMaxLineBytes) {
      KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (line of ") + QString::number(length) +
                 QStringLiteral(" bytes at ") + QString::number(lineStart) + QStringLiteral(" left out)"));
      return;
    }
    if (memory) {
      m_strings.append(QString::fromUtf8(bytes, static_cast<qsizetype>(length)));
      m_positions.append(static_cast<int32_t>(m_strings.size() - 1));
    } else {
      PutRecord(index, static_cast<uint32_t>(lineStart), static_cast<uint16_t>(length));
    }
    ++m_count;
  };
  for (;;) {
    chunk = data.read(1 << 20);
    if (chunk.isEmpty()) break;
    const char* p = chunk.constData();
    const char* end = p + chunk.size();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        if (carry.size() <= kMaxLineBytes) carry.append(p, static_cast<qsizetype>(end - p));
        position += end - p;
        break;
      }
      const int64_t piece = nl + 1 - p;
      position += piece;
      const int64_t length = position - lineStart;
      if (carry.isEmpty()) {
        takeLine(p, length);
      } else {
        if (carry.size() <= kMaxLineBytes) carry.append(p, static_cast<qsizetype>(piece));
        takeLine(carry.constData(), length);
        carry.clear();
      }
      lineStart = position;
      p = nl + 1;
    }
  }
  if (position > lineStart) takeLine(carry.constData(), position - lineStart);
  data.close();
  if (memory) {
    KWLog(5, 1, 0, QStringLiteral(" NV > C_KWVaultFile::C_KWVaultFile DelFile : ") + path);
    DelFile(path);
    return true;
  }
  const unsigned char trailer[4] = {static_cast<unsigned char>(m_count & 0xff),
                                    static_cast<unsigned char>((m_count >> 8) & 0xff),
                                    static_cast<unsigned char>((m_count >> 16) & 0xff),
                                    static_cast<unsigned char>((m_count >> 24) & 0xff)};
  index.insert(index.end(), trailer, trailer + 4);
  DelFile(m_indexPath);
  QFile out(m_indexPath);
  const bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       out.write(reinterpret_cast<const char*>(index.data()), static_cast<qint64>(index.size())) ==
                           static_cast<qint64>(index.size());
  out.close();
  const uint32_t counted = m_count;
  if (!written || !_open(true, false)) {
    KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (") + m_indexPath +
               QStringLiteral(" cannot be written)"));
    return false;
  }
  m_count = counted;
  return true;
}

void C_KWVaultFile::MergeSort(uint32_t first, uint32_t last) {
  if (first >= last || last >= m_sortBuffer.size()) return;
  // Each line's name (field 1) is read once; the merge then moves only index
  // records. A line of fewer than two fields has no name: next to it the left
  // record goes first, as the listing's own order.
  const uint32_t n = last - first + 1;
  std::vector<QString> names(n);
  std::vector<bool> named(n, false);
  for (uint32_t i = 0; i < n; ++i) {
    QString line = _Get(m_sortBuffer[first + i]);
    TrimLineEnds(line);
    const QStringList fields = SplitList(line, '|');
    if (fields.size() >= 2) {
      names[i] = fields[1];
      named[i] = true;
    }
  }
  std::vector<uint32_t> order(n), scratch(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  const Qt::CaseSensitivity mode = m_caseMode == 1 ? Qt::CaseSensitive : Qt::CaseInsensitive;
  auto rightFirst = [&](uint32_t left, uint32_t right) {
    if (!named[left] || !named[right]) return false;
    return QString::compare(names[left], names[right], mode) > 0;
  };
  // A top-down merge: stable, and safe with the nameless lines' rule, which
  // is no strict order.
  auto sortRange = [&](auto&& self, uint32_t lo, uint32_t hi) -> void {
    if (lo >= hi) return;
    const uint32_t mid = lo + (hi - lo) / 2;
    self(self, lo, mid);
    self(self, mid + 1, hi);
    uint32_t a = lo, b = mid + 1, k = lo;
    while (a <= mid && b <= hi) scratch[k++] = rightFirst(order[a], order[b]) ? order[b++] : order[a++];
    while (a <= mid) scratch[k++] = order[a++];
    while (b <= hi) scratch[k++] = order[b++];
    std::copy(scratch.begin() + lo, scratch.begin() + hi + 1, order.begin() + lo);
  };
  sortRange(sortRange, 0, n - 1);
  std::vector<Record> sorted(n);
  for (uint32_t i = 0; i < n; ++i) sorted[i] = m_sortBuffer[first + order[i]];
  std::copy(sorted.begin(), sorted.end(), m_sortBuffer.begin() + first);
}
