// The base's writers of kept files on a full disk and under a limit on file
// sizes: a whole file fails with the system's reason and leaves the old one
// byte for byte and nothing new; a log line that cannot be written is lost
// alone, none of it left in the log.
#include <gtest/gtest.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <string>

#include "agent/foundation/C_KWReportFile.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWFolderCopy.h"
#include "agent/foundation/tests/FullDiskRows.h"

namespace {

const std::string kOld = "Server=old\nPort=6\n";
const std::string kBig(20000, 'n');

QString Q(const std::string& text) { return QString::fromStdString(text); }

// What a call that answers a bool gives the table: its errno's text when it failed.
std::string Reason(bool ok) { return ok ? std::string() : std::string(std::strerror(errno)); }

TEST(WritersFullDisk, WholeFilesFailWithTheirReasonAndKeepTheOldFile) {
  kwtest::RunWriterRows({
      {.name = "a text file",
       .before = {{"text.txt", kOld}},
       .call = [](const std::string& folder) { return Reason(WriteTextFile(Q(kBig), Q(folder + "/text.txt"))); }},
      {.name = "a whole file",
       .before = {{"values", kOld}},
       .call =
           [](const std::string& folder) {
             return Reason(KWWriteWholeFile(Q(folder + "/values"), QByteArray::fromStdString(kBig), false));
           }},
      {.name = "a replaced file",
       .before = {{"values", kOld}},
       .call =
           [](const std::string& folder) {
             return Reason(KWReplaceFile(Q(folder + "/values"), QByteArray::fromStdString(kBig), false));
           }},
      // The kernel copies the bytes of a copied file past the seam: there its
      // flush fails. (A move within one file system renames: it writes
      // nothing; its copies between two are in folder_copy_two_disks_test.)
      {.name = "a file copied over another",
       .before = {{"from/a.bin", kBig}, {"to/a.bin", kOld}},
       .call =
           [](const std::string& folder) {
             return Reason(CopyFolderTree(Q(folder + "/from/"), Q(folder + "/to/"), false, true));
           },
       .fault = [](nvtest::FaultyFileSystem& f) { f.FailFsync(); },
       .faultErrno = EIO},
  });
}

TEST(WritersFullDisk, ALogLineThatCannotBeWrittenIsLostAlone) {
  const std::string line(6000, 'l');
  // The seam stores part of the line, then the disk is full.
  auto torn = [](nvtest::FaultyFileSystem& f) {
    f.ShortWrite(1);
    f.DiskFullAt(2);
  };
  kwtest::RunWriterRows({
      {.name = "a line of a log file",
       .before = {{"agent.log", kOld}},
       .call =
           [&](const std::string& folder) {
             C_KWReportFile log(Q(folder + "/agent.log"), 5, false, 0, 1 << 20, false);
             log.WriteLine(Q(line));
             return std::string();
           },
       .fault = torn,
       .logLine = true},
      {.name = "a debug trace",
       .before = {{"kwdebug.txt", kOld}},
       .call =
           [&](const std::string&) {
             AppendDebugTrace(Q(line));
             return std::string();
           },
       .fault = torn,
       .logLine = true,
       .folder = nvtest::PlatRoot() + "/ProgramData"},
  });
}

}  // namespace
