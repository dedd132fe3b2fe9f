#pragma once
// Start at login: the machine-wide XDG autostart entry that stands beside a
// "Run" registry value. The folder is /etc/xdg/autostart, or
// PLAT_ROOT/etc/xdg/autostart under PLAT_ROOT.
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace plat {

class Autostart {
 public:
  static std::string MachineFolder();
  // The entry's file: <folder>/<name>.desktop.
  static std::string MachineEntryPath(std::string_view name);
  // Writes (replaces) the entry that starts the program; written beside,
  // flushed and renamed, the folder created when missing. On a failure the
  // entry that was there stays as it was, and `why` (when given) gets the
  // system's reason in its words ("No space left on device").
  static Result SetMachineEntry(std::string_view name, const std::string& program,
                                std::string* why = nullptr);
  // kFileNotFound when there is none.
  static Result RemoveMachineEntry(std::string_view name);
  // The Exec line's quoted form of an argument (desktop entry quoting).
  static std::string QuoteExecArgument(std::string_view arg);
};

}  // namespace plat
