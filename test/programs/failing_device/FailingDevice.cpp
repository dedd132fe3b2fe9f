// A device that fails as a failing disk does, for a program under test:
// loaded into it (LD_PRELOAD), it makes one step of the writes into one
// folder answer EIO, whatever the program's language. NV_FAILING_FOLDER names
// the folder (as the kernel names it); NV_FAILING_STEP the step:
//   close        the close of a file written there fails, after the
//                descriptor is gone (as a device that reports a lost write
//                only then);
//   folderflush  the flush of the folder itself fails, after it was done;
//   fileflush    the flush of a file written there fails, and nothing is flushed.
// Everything else goes to the system's own calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Step { kNone, kClose, kFolderFlush, kFileFlush };

Step Chosen() {
  const char* step = std::getenv("NV_FAILING_STEP");
  if (!step) return Step::kNone;
  if (std::strcmp(step, "close") == 0) return Step::kClose;
  if (std::strcmp(step, "folderflush") == 0) return Step::kFolderFlush;
  if (std::strcmp(step, "fileflush") == 0) return Step::kFileFlush;
  return Step::kNone;
}

std::string Folder() {
  const char* folder = std::getenv("NV_FAILING_FOLDER");
  return folder ? folder : "";
}

std::string PathOf(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A regular file open for writing whose name is in the folder (an unnamed
// file of the folder too, which the kernel names "#<inode> (deleted)" there).
bool WrittenThere(int fd) {
  const std::string folder = Folder();
  if (folder.empty()) return false;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return PathOf(fd).rfind(folder + "/", 0) == 0;
}

bool TheFolder(int fd) {
  const std::string folder = Folder();
  struct stat st {};
  return !folder.empty() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && PathOf(fd) == folder;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int Failed() {
  errno = EIO;
  return -1;
}

int Flush(int fd, const char* name) {
  static const auto real = Next<int (*)(int)>("fsync");
  static const auto realData = Next<int (*)(int)>("fdatasync");
  const Step step = Chosen();
  if (step == Step::kFileFlush && WrittenThere(fd)) return Failed();
  const int rc = std::strcmp(name, "fsync") == 0 ? real(fd) : realData(fd);
  if (step == Step::kFolderFlush && TheFolder(fd)) return Failed();
  return rc;
}

}  // namespace

extern "C" {

int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const bool fail = Chosen() == Step::kClose && WrittenThere(fd);
  const int rc = real(fd);
  return fail ? Failed() : rc;
}

int fsync(int fd) { return Flush(fd, "fsync"); }
int fdatasync(int fd) { return Flush(fd, "fdatasync"); }

}  // extern "C"
