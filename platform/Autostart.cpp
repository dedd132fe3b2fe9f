/*
 * Writes and removes desktop entries that start a program at login for all users. Both operations
 * check the name first, build the path from MachineFolder and report failures as a Result derived
 * from errno. Writing goes through WriteWholeFile, and removal flushes the folder itself.
 */
#include "platform/Autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Folders.h"
#include "platform/WholeFile.h"

namespace plat {
namespace {

// Flushes the folder itself, because the removal of a name is a change to the directory and not to
// the file.
Result SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ResultFromErrno(errno);
  Result r = ::fsync(fd) == 0 ? kSuccess : ResultFromErrno(errno);
  ::close(fd);
  return r;
}

}  // namespace

std::string Autostart::MachineFolder() {
  std::string root = Folders::Root();
  return root.empty() ? "/etc/xdg/autostart" : root + "/etc/xdg/autostart";
}

std::string Autostart::MachineEntryPath(std::string_view name) {
  return MachineFolder() + "/" + std::string(name) + ".desktop";
}

std::string Autostart::QuoteExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Inside double quotes these four characters need a backslash: a$b becomes "a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Result Autostart::SetMachineEntry(std::string_view name, const std::string& program,
                                  std::string* why) {
  // A slash would lead out of the folder, and the leading dot rules out ".." as well as hidden
  // files.
  if (name.empty() || name.find('/') != std::string_view::npos || name[0] == '.') {
    if (why) *why = "invalid name";
    return kInvalidName;
  }
  const std::string folder = MachineFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (why) *why = "cannot make the folder " + folder + ": " + std::strerror(ec.value());
    return ResultFromErrno(ec.value());
  }
  // A "%" in the Exec line starts a field code; a literal one is doubled.
  std::string exec;
  // Doubled after quoting, so /opt/50% ends up as "/opt/50%%".
  for (char c : QuoteExecArgument(program)) {
    exec += c;
    if (c == '%') exec += '%';
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                           "\nExec=" + exec + "\nTerminal=false\nNoDisplay=true\n";
  // Whole or not at all: a session that starts while the disk is full finds
  // the entry that was there.
  WholeFileOptions options;
  // Readable by everyone, since every user's session has to read the entry.
  options.mode = 0644;
  options.keepMode = false;
  if (!WriteWholeFile(MachineEntryPath(name), text, options)) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    if (why) *why = std::strerror(error);
    return ResultFromErrno(error);
  }
  return kSuccess;
}

Result Autostart::RemoveMachineEntry(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name[0] == '.')
    return kInvalidName;
  if (::unlink(MachineEntryPath(name).c_str()) != 0) return ResultFromErrno(errno);
  // The result is not passed on: the entry is already gone, so the removal still counts as a
  // success.
  SyncFolder(MachineFolder());
  return kSuccess;
}

}  // namespace plat
