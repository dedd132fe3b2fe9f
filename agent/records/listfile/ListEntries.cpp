#include "agent/records/listfile/ListEntries.h"

#include <QStringDecoder>
#include <cerrno>
#include <cstring>

#include "agent/foundation/KWLog.h"
#include "agent/records/StringFile.h"
#include "agent/records/listfile/ListFormat.h"

namespace listfile {

namespace {

// The text of each entry given, decoded as QString::fromUtf8 decodes it
// into room kept from one entry to the next: a text made and let go for
// each entry has the allocator give memory back and take it again at
// every entry where it lies at the heap's top (a list whose records name
// one long entry many times cost a reader twenty times its time so). A
// text its caller kept is left to it: the next is decoded into room of
// its own.
class EntryText {
 public:
  const QString& Of(const char* bytes, size_t length) {
    // A UTF-8 byte never makes more than one UTF-16 unit.
    text_.resize(static_cast<qsizetype>(length));
    QChar* end = decoder_.appendToBuffer(text_.data(), QByteArrayView(bytes, static_cast<qsizetype>(length)));
    text_.truncate(end - text_.constData());
    return text_;
  }

 private:
  QString text_;
  QStringDecoder decoder_{QStringDecoder::Utf8, QStringConverter::Flag::Stateless};
};

}  // namespace

bool ReadEntryBytes(int fd, const std::vector<unsigned char>& raw, int64_t dataEnd, bool journalFound, int mark,
                    const QString& indexPath, const std::function<void(const QString&)>& entry,
                    const std::function<bool(const char*, size_t, int64_t)>& kept, EntriesRead& read) {
  const IndexReading weighed = WeighIndex(raw, dataEnd);
  const bool looks = LooksForLostBytes(journalFound, mark, weighed, dataEnd);
  if (raw.size() % 6 == 4 && weighed.count > StringFile::kMaxCount)
    KWLogError("StringFile is too big ! must be an error");
  if (!weighed.trusted && raw.size() % 6 == 4)
    Trace("StringFile::_open() " + indexPath + " count " + QString::number(weighed.count) +
          " does not fit, read by its records");
  else if (!weighed.trusted && !raw.empty())
    Trace("StringFile::_open() " + indexPath + " has no count, " + QString::number(weighed.records) + " records");
  uint32_t toRead = weighed.trusted ? weighed.count : weighed.records;
  if (toRead > StringFile::kMaxCount) {
    KWLogError("StringFile is too big ! must be an error");
    toRead = 0;
  }
  auto counted = [&](uint32_t i) { return weighed.trusted || InData(raw, i, dataEnd); };
  // Entries whose bytes follow one another are read in one go.
  constexpr int64_t kSpan = int64_t(1) << 20;
  std::vector<char> bytes;
  int64_t from = 0, to = 0;
  bool lost = false;
  EntryText decoded;
  const QString none(QLatin1String(""));
  for (uint32_t i = 0; i < toRead; ++i) {
    if (!counted(i)) continue;
    const StringFile::Record r = DecodeRecord(&raw[size_t(i) * 6]);
    const int64_t first = int64_t(static_cast<uint32_t>(r.offset)), end = first + r.length;
    if (r.length > 0 && (first < from || end > to)) {
      int64_t last = end;
      for (uint32_t j = i + 1; j < toRead && counted(j); ++j) {
        const StringFile::Record next = DecodeRecord(&raw[size_t(j) * 6]);
        if (int64_t(static_cast<uint32_t>(next.offset)) != last || last + next.length - first > kSpan) break;
        last += next.length;
      }
      bytes.resize(static_cast<size_t>(last - first));
      errno = 0;
      if (!ReadAt(fd, bytes.data(), bytes.size(), first)) return false;
      if (kept && !kept(bytes.data(), bytes.size(), first)) {
        read.keptFailed = true;
        return false;
      }
      from = first;
      to = last;
    }
    const char* text = r.length > 0 ? bytes.data() + (first - from) : nullptr;
    if (looks && r.length > 0 && std::memchr(text, 0, r.length)) {
      lost = true;
      continue;
    }
    if (entry) {
      // Where NULs were looked for, the entry holds none.
      const size_t length = r.length == 0 ? 0 : looks ? r.length : strnlen(text, r.length);
      entry(length > 0 ? decoded.Of(text, length) : none);
    }
    ++read.entries;
  }
  if (lost) Trace("StringFile::_open() " + indexPath + " an entry's bytes read as NUL, read by its counted records");
  read.whole = weighed.trusted && !lost;
  return true;
}

}  // namespace listfile
