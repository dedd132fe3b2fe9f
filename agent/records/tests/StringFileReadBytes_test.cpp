// What reading and opening a list costs in bytes of its data file, counted
// through the process's file operations: an entry added to a list its
// writer closed reads none of them, a reader reads each entry's bytes once,
// and a data file grown sparse far past its records (8 GiB, no disk used)
// costs no more than those records' bytes, to a writer that looks for bytes a
// power cut lost, to a reader, and to kw_list_dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "agent/records/StringFile.h"
#include "agent/records/tests/CountsReads.h"
#include "agent/records/tests/ListFileBytes.h"
#include "platform/FileSystem.h"
#include "test/support/TestSupport.h"

using listbytes::Read;
using listbytes::Reading;

namespace {

const std::string kDump = std::string(NV_BIN_DIR) + "/kw_list_dump";

// `n` entries of lengths of their own, "e0000" to "e0000xxx...".
QStringList Entries(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QString("e%1").arg(i, 4, 10, QChar('0')) + QString(i % 37, QChar('x'));
  return out;
}

int64_t BytesOf(const QStringList& entries) {
  int64_t n = 0;
  for (const QString& e : entries) n += e.toUtf8().size();
  return n;
}

// kw_list_dump on `list`: its standard output, and the bytes it read from
// any file in all (the system's count, looked at before it is reaped).
struct Dumped {
  int status = -1;
  std::string out;
  int64_t read = -1;
};
Dumped Dump(const std::string& list) {
  Dumped d;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return d;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(kDump.c_str(), kDump.c_str(), list.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char chunk[65536];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;)
    if (n > 0) d.out.append(chunk, static_cast<size_t>(n));
  ::close(out[0]);
  siginfo_t ended {};
  if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) == 0) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);)
      if (line.rfind("rchar: ", 0) == 0) d.read = std::stoll(line.substr(7));
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) d.status = WEXITSTATUS(status);
  return d;
}

}  // namespace

// A list its writer closed, as it stands and grown sparse to 8 GiB past its
// records; and the same where its writer was stopped while it added entries
// (its mark that every record is counted stands beside the list). The next
// writer's open and close (an entry added where the data file has room for
// it) reads none of the data file where its writer closed the list; where
// it was stopped, or the data file holds bytes past its records (which a
// writer stopped by a power cut may leave), no more than the records'
// bytes, never past them. A reader reads each entry's bytes once, and so
// does kw_list_dump, whatever the data file's size.
TEST(StringFileReadBytes, AListCostsNoMoreThanItsRecordsBytes) {
  const std::string dir = nvtest::MakeTempDir("read-bytes");
  const std::string list = dir + "/list";
  const QString path = QString::fromStdString(list);
  const QStringList entries = Entries(3000);
  const int64_t recordsEnd = BytesOf(entries);
  constexpr int64_t kSparse = int64_t(8) << 30;
  const struct {
    const char* name;
    bool sparse;
    bool stopped;
  } kCases[] = {
      {"closed by its writer", false, false},
      {"closed by its writer, its data file sparse to 8 GiB", true, false},
      {"its writer stopped while adding", false, true},
      {"its writer stopped while adding, its data file sparse to 8 GiB", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    listbytes::RemoveList(path);
    ASSERT_TRUE(listbytes::WriteList(path, entries));
    if (c.sparse) {
      ASSERT_EQ(::truncate(list.c_str(), kSparse), 0);
    }
    if (c.stopped) {
      ASSERT_TRUE(nvtest::WriteFile(list + ".idx.jnl", "SFC1"));
    }
    QStringList expected = entries;
    {
      listbytes::CountsReads files(list);
      StringFile next(path, false, false, true);
      ASSERT_TRUE(next.IsOpen());
      // Past 2 GiB of data no entry finds room: the open and close alone.
      if (!c.sparse) {
        next.Add("n");
        expected << "n";
      }
      EXPECT_TRUE(next.Finish());
      if (c.stopped || c.sparse) {
        EXPECT_LE(files.Bytes(), recordsEnd);
        EXPECT_LE(files.Furthest(), recordsEnd);
      } else {
        EXPECT_EQ(files.Bytes(), 0);
      }
    }
    {
      listbytes::CountsReads files(list);
      const Reading r = Read(path);
      EXPECT_TRUE(r.whole) << r.why.toStdString();
      EXPECT_EQ(r.entries, expected);
      EXPECT_EQ(files.Bytes(), BytesOf(expected));
      EXPECT_EQ(files.Furthest(), BytesOf(expected));
    }
    // kw_list_dump reads the records' bytes and the index once, and little
    // else (its libraries' first bytes, its settings).
    const Dumped d = Dump(list);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, listbytes::DumpLines(expected));
    EXPECT_GE(d.read, 0);
    EXPECT_LT(d.read, BytesOf(expected) + int64_t(expected.size()) * 6 + (int64_t(4) << 20));
  }
}
