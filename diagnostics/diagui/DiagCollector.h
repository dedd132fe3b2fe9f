#pragma once
// The outside diagnostics collector as the support tool sees it: where it
// lies, how it is started, the work folder whose growth drives the progress
// bar, and ending its process tree on cancel. No Qt.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace diagui {

class ManualEvent;

struct CollectorCommand {
  std::string collector;     // <base>/diagnostics/nvdiag
  std::string outputFolder;  // the user's desktop; empty: no "/o="
  std::string notMade;       // why the desktop, missing, could not be made, in words
  // The argument list: the collector, "/s" and, with an output folder, "/o=<folder>".
  std::vector<std::string> argv() const;
};

class DiagCollector {
 public:
  static constexpr const char* kArchiveName = "nvdiag.tar.gz";

  // The base folder: HKLM "Software\Norvane\Tidewell Agent" "InstallPath"
  // with a final "/", when that folder exists; else the program's folder
  // followed by "../".
  static std::string baseFolder();
  // The user's own desktop: HKCU "...\Explorer\Shell Folders" "Desktop", else
  // the desktop folder of this system. Never the common desktop: the archive
  // may hold confidential data. The user's own desktop folder is made when
  // missing; `notMade`, when given, tells why it could not be.
  static std::string desktopFolder(std::string* notMade = nullptr);
  // False when the collector file does not exist.
  static bool buildCollectorCommand(CollectorCommand& out);

  // The folder the collector works in: $TMPDIR, else /tmp.
  static std::string temporaryFolder();
  // The "q<number>" folder of the temporary folder with the latest creation
  // time not earlier than notBefore (the first of equal times); empty when
  // none, or when cancel is set while looking.
  static std::string findWorkFolder(const timespec& notBefore, const ManualEvent* cancel);
  // Creation time: the birth time where the file system keeps one, else the
  // change time.
  static bool creationTime(const std::string& path, timespec& out);
  // The sum of the sizes of all files below the folder; 0 when cancelled.
  static uint64_t folderSize(const std::string& folder, const ManualEvent* cancel);
  // The bar position, 0 to 10000, for a size: linear up to 20 MiB (5000),
  // then approaching 10000.
  static int progressTarget(uint64_t size);

  // The process and its descendants (from /proc parent ids), level by level,
  // the process first.
  static std::vector<pid_t> processTree(pid_t root);
  // Ends the tree with SIGKILL, each process up to 10 times until it is gone.
  static void terminateProcessTree(pid_t root);
};

}  // namespace diagui
