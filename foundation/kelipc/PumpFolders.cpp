#include "foundation/kelipc/PumpFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Folders.h"
#include "platform/Runtime.h"

namespace kelipc {
namespace {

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
  return plat::Runtime::FileNameOf(name, file);
}

}  // namespace kelipc
