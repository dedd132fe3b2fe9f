#include "platform/Autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/Folders.h"

namespace plat {
namespace {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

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
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Result Autostart::SetMachineEntry(std::string_view name, const std::string& program) {
  if (name.empty() || name.find('/') != std::string_view::npos || name[0] == '.')
    return kInvalidName;
  const std::string folder = MachineFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ResultFromErrno(ec.value());
  // A "%" in the Exec line starts a field code; a literal one is doubled.
  std::string exec;
  for (char c : QuoteExecArgument(program)) {
    exec += c;
    if (c == '%') exec += '%';
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                           "\nExec=" + exec + "\nTerminal=false\nNoDisplay=true\n";
  const std::string path = MachineEntryPath(name);
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return ResultFromErrno(errno);
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) e = errno;
    ::unlink(temp.c_str());
    return ResultFromErrno(e);
  }
  return SyncFolder(folder);
}

Result Autostart::RemoveMachineEntry(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name[0] == '.')
    return kInvalidName;
  if (::unlink(MachineEntryPath(name).c_str()) != 0) return ResultFromErrno(errno);
  SyncFolder(MachineFolder());
  return kSuccess;
}

}  // namespace plat
