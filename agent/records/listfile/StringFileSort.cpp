// Finding and sorting a list's entries: texts compared with the case mode,
// a binary search over a sorted list, and a stable merge sort of the index
// whose new order reaches the index as one change.
#include "agent/records/StringFile.h"


#include <algorithm>
#include <new>
#include <thread>

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"

using namespace listfile;

int StringFile::CompareTexts(const QString& a, const QString& b) const {
  return a.compare(b, m_caseMode == 1 ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int32_t StringFile::_Find(const QString& text, int32_t low, int32_t high) {
  while (high >= low) {
    int32_t m = low + (high - low) / 2;
    int c = CompareTexts(text, Get(static_cast<uint32_t>(m)));
    if (c == 0) return m;
    if (c < 0)
      high = m - 1;
    else
      low = m + 1;
  }
  return -1;
}

int32_t StringFile::IndexOf(const QString& text) {
  if (m_sorted) return _Find(text, 0, static_cast<int32_t>(m_count) - 1);
  if (!IsMemory()) {
    for (uint32_t i = 0; i < m_count; ++i)
      if (Get(i) == text) return static_cast<int32_t>(i);
    return -1;
  }
  qsizetype s = m_strings.indexOf(text);
  if (s < 0) return -1;
  qsizetype p = m_positions.indexOf(static_cast<int32_t>(s));
  return p < 0 ? -1 : static_cast<int32_t>(p);
}

int StringFile::CompareSlots(const Record& a, const Record& b) {
  if (!m_sortDataLoaded) return CompareTexts(_Get(a), _Get(b));
  auto bytes = [&](const Record& r, size_t& len) -> const char* {
    size_t off = static_cast<size_t>(static_cast<uint32_t>(r.offset));
    // A record pointing past the data reads as the empty text, as _Get answers.
    if (r.offset < 0 || off + r.length > m_sortData.size()) {
      len = 0;
      return "";
    }
    const char* p = m_sortData.data() + off;
    len = strnlen(p, r.length);
    return p;
  };
  size_t la = 0, lb = 0;
  const char* pa = bytes(a, la);
  const char* pb = bytes(b, lb);
  return CompareUtf8(pa, la, pb, lb, m_caseMode == 1);
}

void StringFile::MergeSort(uint32_t first, uint32_t last) {
  if (first >= last || last >= m_sortBuffer.size()) return;
  // A stable sort orders exactly as the top-down merge does: the right entry
  // goes first only when the left one is greater.
  if (!m_sortDataLoaded) {
    std::stable_sort(m_sortBuffer.begin() + first, m_sortBuffer.begin() + last + 1,
                     [this](const Record& a, const Record& b) { return CompareSlots(a, b) < 0; });
    return;
  }
  // With the data in memory, each entry carries its first 8 bytes as a number
  // (letters folded in case mode 0); two entries whose prefixes are plain ASCII
  // and differ are ordered by that number alone.
  struct Item {
    uint64_t key;
    Record record;
    bool ascii;
  };
  const bool folded = m_caseMode != 1;
  std::vector<Item> items(last - first + 1);
  for (size_t i = 0; i < items.size(); ++i) {
    const Record& r = m_sortBuffer[first + i];
    Item& it = items[i];
    it.record = r;
    it.key = 0;
    it.ascii = true;
    size_t off = static_cast<size_t>(static_cast<uint32_t>(r.offset));
    if (r.offset < 0 || off + r.length > m_sortData.size()) continue;  // reads as empty
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_sortData.data() + off);
    size_t n = std::min<size_t>(r.length, 8);
    for (size_t k = 0; k < n; ++k) {
      unsigned char c = p[k];
      if (c == 0) break;
      if (c >= 0x80) {
        it.ascii = false;
        break;
      }
      if (folded && c >= 'A' && c <= 'Z') c += 32;
      it.key |= uint64_t(c) << (8 * (7 - k));
    }
  }
  auto less = [this](const Item& a, const Item& b) {
    if (a.ascii && b.ascii && a.key != b.key) return a.key < b.key;
    return CompareSlots(a.record, b.record) < 0;
  };
  // Large lists are sorted in four runs at once, then merged; merging keeps
  // the left run first on ties, so the result is the stable order.
  const size_t n = items.size();
  const size_t parts = n >= 200000 ? 4 : 1;
  std::vector<size_t> bounds;
  for (size_t k = 0; k <= parts; ++k) bounds.push_back(n * k / parts);
  {
    std::vector<std::thread> workers;
    for (size_t k = 1; k < parts; ++k)
      workers.emplace_back([&, k] {
        std::stable_sort(items.begin() + bounds[k], items.begin() + bounds[k + 1], less);
      });
    std::stable_sort(items.begin() + bounds[0], items.begin() + bounds[1], less);
    for (auto& w : workers) w.join();
  }
  if (parts == 4) {
    std::vector<Item> merged(n);
    std::thread left([&] {
      std::merge(items.begin(), items.begin() + bounds[1], items.begin() + bounds[1],
                 items.begin() + bounds[2], merged.begin(), less);
    });
    std::merge(items.begin() + bounds[2], items.begin() + bounds[3], items.begin() + bounds[3],
               items.end(), merged.begin() + bounds[2], less);
    left.join();
    std::merge(merged.begin(), merged.begin() + bounds[2], merged.begin() + bounds[2], merged.end(),
               items.begin(), less);
  }
  for (size_t i = 0; i < n; ++i) m_sortBuffer[first + i] = items[i].record;
}

void StringFile::Sort(bool caseSensitive) {
  if (m_count == 0) return;
  bool memory = IsMemory();
  if (!memory && (m_data < 0 || m_index < 0)) return;
  m_sortBuffer.assign(m_count, Record());
  if (memory) {
    for (uint32_t i = 0; i < m_count && i < static_cast<uint32_t>(m_positions.size()); ++i)
      m_sortBuffer[i].offset = m_positions[i];
  } else {
    std::vector<unsigned char> raw(static_cast<size_t>(m_count) * 6);
    if (!FinishPendingChange() || !ReadAt(m_index, raw.data(), raw.size(), 0)) {
      KWLogError("Erreur Lecture des Indexs - Impossible de trier StringFile (" + ErrnoText() +
                 ")");
      // Not sorted: the list is left unfinished, so that its writer is
      // never told it stands whole without the sort.
      Unfinish();
      m_sortBuffer.clear();
      return;
    }
    for (uint32_t i = 0; i < m_count; ++i) m_sortBuffer[i] = DecodeRecord(&raw[size_t(i) * 6]);
    // The data file is read once so that comparisons cost no I/O, up to
    // the furthest byte a record addresses: a file grown past it (sparse,
    // to any size its owner sets) costs no more. Where that much memory
    // cannot be had, each comparison reads its entries instead.
    int64_t furthest = 0;
    for (const Record& r : m_sortBuffer)
      furthest = std::max(furthest, int64_t(static_cast<uint32_t>(r.offset)) + r.length);
    const int64_t size = std::min(SizeOf(m_data), furthest);
    if (size >= 0) {
      try {
        m_sortData.resize(static_cast<size_t>(size));
        m_sortDataLoaded = ReadAt(m_data, m_sortData.data(), m_sortData.size(), 0);
      } catch (const std::bad_alloc&) {
        std::vector<char>().swap(m_sortData);
      }
    }
  }
  m_caseMode = caseSensitive ? 1 : 0;
  MergeSort(0, m_count - 1);
  m_sortDataLoaded = false;
  std::vector<char>().swap(m_sortData);
  bool ok = true;
  if (memory) {
    for (uint32_t i = 0; i < m_count && i < static_cast<uint32_t>(m_positions.size()); ++i)
      m_positions[i] = m_sortBuffer[i].offset;
  } else {
    // Written whole or not at all: a kill inside a long write would leave
    // some entries twice and others lost.
    std::vector<Run> order(1, Run{0, std::vector<unsigned char>(static_cast<size_t>(m_count) * 6)});
    std::vector<unsigned char>& raw = order[0].records;
    for (uint32_t i = 0; i < m_count; ++i) EncodeRecord(m_sortBuffer[i], &raw[size_t(i) * 6]);
    if (!WriteRecords(order, m_count)) {
      KWLogError("Erreur Ecriture des Indexs - Impossible de trier StringFile (" + ErrnoText() +
                 ")");
      ok = false;
    }
  }
  std::vector<Record>().swap(m_sortBuffer);
  if (ok) m_sorted = true;
}
