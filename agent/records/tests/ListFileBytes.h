#pragma once
// What the list tests share: a list's bytes as its writers lay them out
// (little-endian numbers, index records, a change's journal), its entries as
// one writer reads them, and a child process to kill in the middle of a write.
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/foundation/KWCrc32.h"
#include "agent/records/StringFile.h"

namespace listbytes {

// Takes away a list's files and every file its writers make beside it.
inline void RemoveList(const QString& path) {
  for (const char* end : {"", ".idx", ".idx.jnl", ".lck", ".compact", ".idx.compact", ".idx.compacted"})
    ::unlink(QFile::encodeName(path + end).constData());
}

// A whole list of `entries`, written anew and closed by its writer.
inline bool WriteList(const QString& path, const QStringList& entries) {
  StringFile list(path, true, false, true);
  for (const QString& e : entries) list.Add(e);
  return list.Finish();
}

inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// One index record: the entry's offset in the data file and its length.
inline std::string Rec(int32_t offset, uint16_t length) {
  std::string s = Le32(static_cast<uint32_t>(offset));
  s += static_cast<char>(length & 0xff);
  s += static_cast<char>(length >> 8);
  return s;
}

// A journal of a change, as the list's writer makes it: its chain's value,
// one run of records over the slots from `first`, for an index of `records`
// records, leaving `count` entries, then its CRC-32.
inline std::string Journal(uint32_t records, uint32_t count, uint32_t first, const std::string& run,
                           uint32_t chain = 0x5eed) {
  std::string bytes = "SFJ2" + Le32(chain) + Le32(records) + Le32(count) + Le32(1) + Le32(first) +
                      Le32(static_cast<uint32_t>(run.size() / 6)) + run;
  const uint32_t crc =
      CrcFold(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ^ 0xFFFFFFFFu;
  return bytes + Le32(crc);
}

// The same, as an earlier writer made it: no chain's value.
inline std::string UnchainedJournal(uint32_t records, uint32_t count, uint32_t first, const std::string& run) {
  std::string bytes = "SFJ1" + Le32(records) + Le32(count) + Le32(1) + Le32(first) +
                      Le32(static_cast<uint32_t>(run.size() / 6)) + run;
  const uint32_t crc =
      CrcFold(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ^ 0xFFFFFFFFu;
  return bytes + Le32(crc);
}

// The list as every reader reads it (StringFile::ReadEntries): its
// entries, whether it reads whole, whether its writer never finished it, and
// why not.
struct Reading {
  QStringList entries;
  bool whole = false;
  bool unfinished = false;
  QString why;
};
inline Reading Read(const QString& path) {
  Reading r;
  r.whole = StringFile::ReadEntries(path, [&](const QString& e) { r.entries << e; }, &r.why, &r.unfinished);
  return r;
}

// The lines kw_list_dump prints for these entries.
inline std::string DumpLines(const QStringList& entries) {
  std::string out;
  for (const QString& e : entries) out += "    " + e.toStdString() + "\n";
  return out;
}

inline QStringList ReadAll(StringFile& f) {
  QStringList out;
  for (uint32_t i = 0; i < f.Count(); ++i) out << f.Get(i);
  return out;
}

// Runs `work` in a child process and answers how it ended: its exit code, or
// -1 when it was killed.
inline int InAChild(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) ::_exit(work());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace listbytes
