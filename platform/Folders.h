#pragma once
// Where the Windows folders of the system live. With PLAT_ROOT set, every
// machine-wide and per-user folder lies below it, so tests and demos never
// touch the real machine.
#include <string>

namespace plat {

// Shell folder ids, numbered as Windows numbers them (CSIDL values).
enum class ShellFolder : int {
  Personal = 5,
  Favorites = 6,
  Recent = 8,
  MyMusic = 13,
  MyVideo = 14,
  DesktopDirectory = 16,
  CommonPrograms = 23,
  AppData = 26,
  LocalAppData = 28,
  InternetCache = 32,
  Cookies = 33,
  CommonAppData = 35,
  Windows = 36,
  ProgramFiles = 38,
  MyPictures = 39,
  Profile = 40,
};

class Folders {
 public:
  // The PLAT_ROOT folder, or the empty text when the variable is unset.
  static std::string Root();

  // The folder for a shell folder id, without a final "/"; false for an id that
  // has no folder here. The folder need not exist.
  static bool ShellFolderPath(int id, std::string& path);

  // The database files of the two registry hives. Every user reads the
  // machine hive there: a copy of its last commit, never changed in place.
  static std::string MachineRegistryPath();
  static std::string UserRegistryPath();
  // The machine hive's own database, which only its writers may open (root,
  // or under PLAT_ROOT the user who made it); they publish the copy above.
  static std::string MachineRegistryLivePath();

  // True when the machine hive lies below PLAT_ROOT (and so is writable by its owner).
  static bool MachineUnderRoot();

  // The folder of the running executable, without a final "/".
  static std::string ProgramFolder();

  // The user's home folder (under PLAT_ROOT: home/<uid>).
  static std::string UserHome();
};

}  // namespace plat
