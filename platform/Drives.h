#pragma once
// The machine's drives: its mount points, read from the mount table, with the
// kind Windows would give them (CD for iso9660 and udf, network for nfs, cifs,
// smb3 and sshfs, removable for a device with the removable flag, fixed
// otherwise), whether the disk hangs on USB, and the file system's label.
// Kernel pseudo file systems and mount points that are no folders are left out.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileAttributes.h"

namespace plat {

struct MountedDrive {
  std::string mountPoint;  // as the table gives it, without a final "/" (except "/")
  std::string fsType;      // a FUSE file system by its own name ("sshfs", not "fuse.sshfs")
  std::string source;
  std::string label;       // empty when the file system has none
  DriveKind kind = DriveKind::Fixed;
  bool usb = false;        // the device sits on a USB bus
};

// Where the drive facts are read from. Callers point them at other files to
// show the agent another machine's drives (the tests' fixtures do so).
struct DriveTables {
  std::string mountInfo = "/proc/self/mountinfo";
  std::string devBlock = "/sys/dev/block";     // <major>:<minor> links into the device tree
  std::string byLabel = "/dev/disk/by-label";  // label links to device nodes
};

void SetDriveTables(const DriveTables& tables);
DriveTables GetDriveTables();

// The drives in the order of the mount table; a mount point mounted over
// keeps the place of its first mount and the facts of its last.
std::vector<MountedDrive> ListDrives();

struct DriveSpace {
  bool ok = false;
  uint64_t freeBytes = 0;   // free for unprivileged users
  uint64_t totalBytes = 0;
};
DriveSpace SpaceOf(const std::string& path);

}  // namespace plat
