#include "foundation/kelipc/PumpFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Folders.h"
#include "platform/Runtime.h"

namespace kelipc {
namespace {

// Longer file names become a digest: with the descriptor path in front
// ("/proc/self/fd/N/") the address still fits.
constexpr size_t kPlainNameMax = 64;

std::string MachineBase() {
  std::string root = plat::Folders::Root();
  return root.empty() ? std::string("/run/norvane-ipc") : root + "/machine-ipc";
}

// A machine folder counts only when root owns it and nobody else may write it.
bool IsRootOnly(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & 022) == 0;
}

bool MakeRootFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return ::chmod(path.c_str(), mode) == 0;
  return errno == EEXIST;
}

bool MachineFolder(PumpFolder& folder, bool create) {
  std::string base = MachineBase();
  folder.sockets = base + "/pump";
  folder.locks = base + "/lock";
  folder.machine = true;
  if (create && ::geteuid() == 0) {
    // The socket folder is open for reading so that other users reach the
    // sockets; the lock folder is root's alone.
    if (!MakeRootFolder(base, 0755) || !MakeRootFolder(folder.sockets, 0755) ||
        !MakeRootFolder(folder.locks, 0700))
      return false;
  }
  return IsRootOnly(base) && IsRootOnly(folder.sockets);
}

bool UserFolder(PumpFolder& folder) {
  folder.machine = false;
  return plat::Runtime::UserSubFolder("ipcpump", folder.sockets) == plat::kSuccess &&
         plat::Runtime::UserSubFolder("ipclock", folder.locks) == plat::kSuccess;
}

}  // namespace

bool PumpFolders::Own(PumpFolder& folder) {
  if (::geteuid() == 0) return MachineFolder(folder, true);
  return UserFolder(folder);
}

std::vector<PumpFolder> PumpFolders::Lookup() {
  std::vector<PumpFolder> folders;
  PumpFolder folder;
  if (::geteuid() != 0 && UserFolder(folder)) folders.push_back(folder);
  if (MachineFolder(folder, false)) folders.push_back(folder);
  return folders;
}

bool PumpFolders::FileName(std::string_view name, std::string& file) {
  if (name.empty()) return false;
  if (plat::Runtime::FileNameOf(name, file) && file.size() <= kPlainNameMax) return true;
  // Two 64-bit FNV-1a sums with different starting values: only names of one
  // folder's owner meet in that folder, so this guards against chance alone.
  // "%" starts no escaped name ("%" itself becomes "%25").
  uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
  for (unsigned char c : name) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ c) * 0x100000001b3ull;
    b ^= b >> 29;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%%H%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  file = text;
  return true;
}

bool SocketAddress(int folderFd, const std::string& file, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + file;
  if (folderFd < 0 || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int OpenFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace kelipc
