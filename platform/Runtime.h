#pragma once
// The runtime folders that hold the files and sockets standing in for Windows
// kernel objects (pipes, mutexes, events, windows). Each is created 0700 and
// checked before use: owned by us, no group or other bits, not a link.
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace plat {

class Runtime {
 public:
  // The user's runtime folder: PLAT_ROOT/run, else $XDG_RUNTIME_DIR/norvane
  // when that folder is ours and closed to others, else ~/.norvane-run. Never
  // a name in a shared folder that another user could create first.
  static Result UserFolder(std::string& path, std::string* error = nullptr);

  // The folder of "Global\" objects, shared by every session of the machine:
  // PLAT_ROOT/run/global, else /run/norvane, made by root (the installation or
  // the service) and refused when root does not own it.
  static Result GlobalFolder(std::string& path, std::string* error = nullptr);

  // Makes /run/norvane and its object folders, mode 01777, owned by root;
  // kAccessDenied for any other user.
  static Result PrepareMachineFolder(std::string* error = nullptr);

  // Checks a folder of machine objects: a real folder owned by root, sticky
  // when others may write in it.
  static Result CheckMachineFolder(const std::string& path, std::string* error = nullptr);

  // The path for a named object of a kind ("lock", "event", "pipe", ...):
  // "Global\" names go to the global folder, "Local\" and plain names to the
  // user's. The kind's folder is created. Names with "/", NUL or that are "."
  // or ".." are refused with kInvalidName; "\" and "%" are escaped.
  static Result ObjectPath(std::string_view kind, std::string_view name, std::string& path,
                           std::string* error = nullptr);

  // A checked sub folder of the user's runtime folder ("win", ...).
  static Result UserSubFolder(std::string_view kind, std::string& path,
                              std::string* error = nullptr);

  // The file-name form of an object name (without its "Global\" or "Local\"
  // prefix), or false with the reason when the name is unsafe.
  static bool FileNameOf(std::string_view name, std::string& fileName,
                         std::string* error = nullptr);
};

}  // namespace plat
