// A writer of a list in a process of its own, for the tests of several
// writers at once. Usage: kw_list_writer LIST PREFIX COUNT [GATE_FD]
// It opens the list (made when missing, kept when there), says "opened" or
// "failed <error>" on its standard output, waits until GATE_FD (when given)
// reaches its end, adds COUNT entries "PREFIX-<n>" and closes the list.
// Each try to open the list's lock file that is there is said as
// "lock-open": a second one tells a test that the writer waits for another;
// "waited" says that it has waited a second (the list's notice). Exit code:
// 0 when the list stands whole, 1 when it could not be opened, 2 when it was
// not finished.
// With KW_LIST_WRITER_REACH=1 in its environment, a link at LIST is
// followed by the rule for a caller's link, as the mail agent follows one,
// and the list is written through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/records/StringFile.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"

namespace {

class SaysLockOpens : public plat::PosixFileSystem {
 public:
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    // An open of the lock file that is there (not its making): one per try.
    if ((flags & O_CREAT) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0) {
      std::fputs("lock-open\n", stdout);
      std::fflush(stdout);
    }
    return PosixFileSystem::OpenAt(folder, name, flags, mode);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: kw_list_writer LIST PREFIX COUNT [GATE_FD]\n", stderr);
    return 64;
  }
  SaysLockOpens files;
  plat::SetFileSystem(&files);
  StringFile::SetWaitNotice([](const QString&) {
    std::fputs("waited\n", stdout);
    std::fflush(stdout);
  });
  const QString path = QString::fromLocal8Bit(argv[1]);
  const QString prefix = QString::fromLocal8Bit(argv[2]);
  const long count = std::strtol(argv[3], nullptr, 10);
  plat::UniqueFd reached, reachedIn;
  if (const char* reach = std::getenv("KW_LIST_WRITER_REACH"); reach && std::strcmp(reach, "1") == 0) {
    plat::PathWalk how = plat::PathWalk::kMissing;
    // Whose name it is, as the walk that followed it counted its links.
    plat::LastLink links;
    reached = plat::OpenOwnedPath(argv[1], true, how, &reachedIn, nullptr, &links);
    if (!reached.Valid()) {
      std::fputs("failed reach\n", stdout);
      return 1;
    }
    StringFile::ReachThrough(path, reached.Get(), reachedIn.Get(), links);
  }
  StringFile list(path, false, false, true);
  if (!list.IsOpen()) {
    int error = StringFile::OpenError(path);
    if (error == 0) error = StringFile::OpenError(path + ".idx");
    std::printf("failed %d\n", error);
    return 1;
  }
  std::fputs("opened\n", stdout);
  std::fflush(stdout);
  if (argc == 5) {
    const int gate = std::atoi(argv[4]);
    char c = 0;
    while (::read(gate, &c, 1) > 0) {
    }
  }
  for (long i = 0; i < count; ++i) list.Add(prefix + "-" + QString::number(i));
  const bool whole = list.Finish();
  plat::SetFileSystem(nullptr);
  return whole ? 0 : 2;
}
