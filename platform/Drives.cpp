/*
 * Turns the mount table into a list of drives. ListDrives reads it line by line, drops incomplete
 * lines, pseudo file systems and mount points that are no folders, and takes the kind from the
 * file system type. It then asks the device tree about removable and USB disks and the by-label
 * folder for the label. It works on its own copy of the table paths, taken under the mutex, so a
 * SetDriveTables meanwhile changes the next listing and not the running one. SpaceOf stands apart:
 * it asks the kernel about a path and uses no table.
 */
#include "platform/Drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace plat {
namespace {

std::mutex g_mutex;
DriveTables g_tables;

bool IsOctal(char c) { return c >= '0' && c <= '7'; }
// isxdigit takes the value of an unsigned char; a plain char from a UTF-8 label may be negative,
// which is undefined there.
int Byte(char c) { return static_cast<unsigned char>(c); }

// Fields of the mount table escape blanks and backslashes as octal.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // All three digits must lie inside the text, so a cut-off escape is copied as it stands. Octal
    // 040 is 32, a blank: "My\040Disk" becomes "My Disk".
    if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) &&
        IsOctal(text[i + 3])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Labels in the by-label folder escape characters as "\xHH".
std::string UnescapeHex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() && std::isxdigit(Byte(text[i + 2])) &&
        std::isxdigit(Byte(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsPseudo(const std::string& type) {
  static const char* const kPseudo[] = {
      "proc",      "sysfs",    "devtmpfs", "devpts",   "tmpfs",      "ramfs",     "cgroup",
      "cgroup2",   "mqueue",   "debugfs",  "tracefs",  "securityfs", "pstore",    "bpf",
      "configfs",  "fusectl",  "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs",
      "nsfs",      "selinuxfs", "nfsd",    "overlay-meta", "squashfs-meta"};
  return std::find_if(std::begin(kPseudo), std::end(kPseudo),
                      [&](const char* p) { return type == p; }) != std::end(kPseudo);
}

// The type alone never gives Removable: a drive that comes out as Fixed may still become that in
// ListDrives.
DriveKind KindOfType(const std::string& type) {
  if (type == "iso9660" || type == "udf") return DriveKind::CdRom;
  if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "smbfs" ||
      type == "sshfs")
    return DriveKind::Remote;
  return DriveKind::Fixed;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// A missing or unreadable file gives an empty line, which DeviceFacts takes as "not removable".
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The device's folder in the device tree, and from it the removable flag of
// its disk (a partition's disk is the folder above it) and its bus.
void DeviceFacts(const DriveTables& tables, const std::string& majorMinor, bool& removable,
                 bool& usb) {
  removable = false;
  usb = false;
  if (majorMinor.empty()) return;
  std::string device = RealPath(tables.devBlock + "/" + majorMinor);
  if (device.empty()) return;
  usb = device.find("/usb") != std::string::npos;
  struct stat st {};
  // A partition's folder holds a file named "partition", a whole disk's does not. If 8:1 leads to
  // .../block/sda/sda1, the path is cut to .../block/sda, where the removable flag lies.
  if (::stat((device + "/partition").c_str(), &st) == 0) device = device.substr(0, device.rfind('/'));
  removable = ReadLine(device + "/removable") == "1";
}

std::string LabelOf(const DriveTables& tables, const std::string& source) {
  const std::string target = RealPath(source);
  if (target.empty()) return std::string();
  DIR* dir = ::opendir(tables.byLabel.c_str());
  if (!dir) return std::string();
  std::string label;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Both sides are resolved to the device node, so a source that is itself a link still matches.
    if (RealPath(tables.byLabel + "/" + name) == target) {
      label = UnescapeHex(name);
      break;
    }
  }
  ::closedir(dir);
  return label;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void SetDriveTables(const DriveTables& tables) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tables = tables;
}

DriveTables GetDriveTables() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_tables;
}

std::vector<MountedDrive> ListDrives() {
  const DriveTables tables = GetDriveTables();
  std::vector<MountedDrive> drives;
  std::ifstream in(tables.mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, mountPoint, options, word;
    if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint >> options)) continue;
    // The number of optional fields varies, so they are skipped up to the "-". If the line ends
    // first, word is something else and the line is dropped.
    while (fields >> word && word != "-") {
    }
    if (word != "-") continue;
    std::string type, source;
    if (!(fields >> type)) continue;
    fields >> source;
    // "fuse.sshfs" loses its first 5 characters and becomes "sshfs", which KindOfType knows as
    // Remote; so this comes before both type tests.
    if (type.rfind("fuse.", 0) == 0) type = type.substr(5);
    if (IsPseudo(type)) continue;
    MountedDrive drive;
    drive.mountPoint = Unescape(mountPoint);
    if (!IsFolder(drive.mountPoint)) continue;
    drive.fsType = type;
    drive.source = Unescape(source);
    drive.kind = KindOfType(type);
    bool removable = false;
    // CD and network kinds are settled by the type and are not looked up in the device tree.
    if (drive.kind == DriveKind::Fixed) {
      DeviceFacts(tables, majorMinor, removable, drive.usb);
      if (removable) drive.kind = DriveKind::Removable;
    }
    drive.label = LabelOf(tables, drive.source);
    auto same = std::find_if(drives.begin(), drives.end(), [&](const MountedDrive& d) {
      return d.mountPoint == drive.mountPoint;
    });
    // The whole record is replaced, so no label or USB flag of the covered mount stays behind.
    if (same != drives.end())
      *same = drive;
    else
      drives.push_back(drive);
  }
  return drives;
}

DriveSpace SpaceOf(const std::string& path) {
  DriveSpace space;
  struct statvfs st {};
  if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return space;
  space.ok = true;
  // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000, more than 32
  // bits hold. f_bavail leaves out the blocks reserved for root, so used and free space may add up
  // to less than the total.
  space.freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  space.totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return space;
}

}  // namespace plat
