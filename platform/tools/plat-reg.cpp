// plat-reg: imports and exports the REGEDIT text format into the registry
// stand-in, honouring PLAT_ROOT like every program of the system.
//   plat-reg import FILE.reg          (a regular file of at most 16 MiB)
//   plat-reg export KEY FILE.reg      (FILE "-" writes to standard output)
// Standard output it cannot write (the export, the usage) is said in one line,
// with why, and ends it with 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/RegFile.h"
#include "platform/RootedFolder.h"
#include "platform/StandardOutput.h"
#include "platform/UnnamedFile.h"
#include "platform/Utf.h"
#include "platform/WholeFile.h"

namespace {

constexpr const char* kUsage =
    "usage: plat-reg import FILE.reg\n"
    "       plat-reg export KEY FILE.reg   (FILE - for standard output)\n";

// Asked for, the usage is the answer; given for arguments it cannot use, it
// is the refusal.
int Usage(bool asked) {
  if (asked)
    plat::output::Write(kUsage);
  else
    std::cerr << kUsage;
  return asked ? 0 : 2;
}

// The names in a line are the caller's, whatever bytes they hold: shown with
// their control characters escaped, they can neither split the line nor drive
// the terminal.
int Fail(const std::string& file, const std::string& why) {
  std::cerr << "plat-reg: " << plat::Printable(file) << ": " << plat::Printable(why) << "\n";
  return 1;
}

// Reads a whole regular file. A folder, a FIFO or a device is refused before
// any read (opening without blocking, so a FIFO without a writer cannot hang
// the tool), and so is a file past the size the parser accepts.
bool ReadRegularFile(const std::string& file, std::string& text, std::string& why) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot inspect: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "is a folder, not a registry file";
  } else if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > plat::RegFile::kMaxFileSize) {
    why = "larger than the " + std::to_string(plat::RegFile::kMaxFileSize) +
          " bytes a registry file may hold";
  } else {
    ok = true;
    text.clear();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > plat::RegFile::kMaxFileSize) break;  // grew while read: Parse refuses it
    }
  }
  ::close(fd);
  return ok;
}

int Import(const std::string& file) {
  std::string text, why;
  if (!ReadRegularFile(file, text, why)) return Fail(file, why + "; nothing imported");
  plat::RegFile reg;
  std::string error;
  if (plat::RegFile::Parse(text, reg, &error) != plat::kSuccess ||
      reg.Apply(&error) != plat::kSuccess)
    return Fail(file, error + "; nothing imported");
  return 0;
}

// Writes the file without a name in its folder and names it only once whole
// and flushed: a full disk, a limit on file sizes or a crash leaves the old
// file whole and nothing beside it.
bool WriteBeside(const std::string& file, const std::string& text, std::string& why) {
  size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  plat::FileSystem& files = plat::Files();
  const plat::UniqueFd dir(files.Open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  std::optional<plat::UnnamedFile> out;
  if (dir.Valid()) out.emplace(dir.Get(), 0666, ".plat-reg-");
  if (!out || !out->Opened()) {
    const int err = errno;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    why = "cannot create a file beside " + (ec ? file : full.string()) + ": " + std::strerror(err);
    return false;
  }
  if (!plat::FitsFileSizeLimit(text.size()) || !plat::WriteAll(out->Fd(), text.data(), text.size()) ||
      files.Fsync(out->Fd()) != 0 || !out->Place(name, true)) {
    why = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  return true;
}

int Export(const std::string& key, const std::string& file) {
  std::string text, error;
  if (plat::RegFile::Export(key, text, &error) != plat::kSuccess) {
    std::cerr << "plat-reg: " << plat::Printable(error) << "\n";
    return 1;
  }
  if (file == "-") {
    plat::output::Write(text);
    return 0;
  }
  std::string why;
  if (!WriteBeside(file, text, why)) return Fail(file, why);
  return 0;
}

int Run(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "import") return Import(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "export") return Export(argv[2], argv[3]);
  const bool asked = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  return Usage(asked);
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("plat-reg", Run(argc, argv), 1); }
