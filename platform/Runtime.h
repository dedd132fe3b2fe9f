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

  // The folder of the caller's "Global\" objects, which every session of its
  // user reaches. An object belongs to its creator: root's live in the machine
  // folder /run/norvane, which root makes (the installation or the service)
  // and only root writes; another user's in "global" below its own runtime
  // folder (under PLAT_ROOT: PLAT_ROOT/run/global, whoever runs).
  static Result GlobalFolder(std::string& path, std::string* error = nullptr);

  // Whether the caller's "Global\" objects can be made now, with what keeps
  // them from it in `error` (for root, an entry of the machine folder it may
  // not remove names its owner and what to do). Every call on such an object
  // fails the same way meanwhile: a program that uses them says it once when
  // it starts.
  static Result CheckGlobalObjects(std::string* error = nullptr);

  // Makes /run/norvane and its object folders, mode 0755, owned by root;
  // kAccessDenied for any other user. A folder left open to all by an older
  // installation is closed again and everything in it that is not root's
  // goes, as far as the user who left it could have removed it; an object
  // folder another user made is removed and made anew. A closed folder is
  // looked through all the same, for what a preparation killed midway left.
  // A removal that stops at its limit (`most` entries looked at, see
  // RemoveEntry) fails the same way, naming the entry and the limit, and so
  // do one that other users keep adding to and one whose entries they keep
  // renaming, exchanging or replacing, naming the entry and its owner.
  static Result PrepareMachineFolder(std::string* error = nullptr,
                                     long most = kMostEntriesRemoved);

  // Checks a folder of machine objects: a real folder owned by root that
  // nobody else may write in.
  static Result CheckMachineFolder(const std::string& path, std::string* error = nullptr);

  // For a user other than root: where root's "Global\" object of that kind and
  // name lives, to be waited on or observed (never set, taken or held: only
  // root can write there, and root's object files are root's alone).
  // kPathNotFound for root, under PLAT_ROOT and for names without "Global\".
  static Result MachineObjectPath(std::string_view kind, std::string_view name, std::string& path,
                                  std::string* error = nullptr);

  // The path for a named object of a kind ("lock", "event", "pipe", ...):
  // "Global\" names go to the global folder, "Local\" and plain names to the
  // user's. The kind's folder is created. Names with "/", NUL or that are "."
  // or ".." are refused with kInvalidName; "\" and "%" are escaped.
  static Result ObjectPath(std::string_view kind, std::string_view name, std::string& path,
                           std::string* error = nullptr);

  // Opens the file of one of the caller's objects in a checked folder, never
  // following a link nor waiting on a FIFO: a regular file of the caller's
  // own. Whatever else stands under that name (a file another user left, a
  // FIFO, a folder, a link) is removed, never shared; with `create` the file
  // is then made anew with `mode`. `flags` is O_RDONLY or O_RDWR. -1 with
  // errno on failure (ENOENT: there is none and `create` is not set); an
  // entry of the machine folder root may not remove is named in `error`.
  static int OpenObjectFile(const std::string& path, int flags, unsigned mode, bool create,
                            std::string* error = nullptr);

  // Removes the entry `name` of the open folder `folder` without following
  // links. Of a folder with something in it, only what its owner could have
  // removed itself goes (of a folder of root's, what any user could): a
  // folder that keeps anything stays. True when the entry is gone; false with
  // errno EACCES when something stays that may not be removed.
  //
  // A removal goes as deep as the folders go, yet holds no more than
  // kFoldersHeldOpen of them open at once: a folder below those is moved up
  // into the entry, as its owner could have moved it, and emptied by a later
  // walk from the top. Another user may keep adding to a folder it can write
  // while root empties it, so a removal looks at no more than `most` entries
  // in all. That user may also rename, exchange or replace an entry between
  // the look at it and its removal (a file a folder now, another folder under
  // its name): a change, not a refusal. A removal walks again no more than
  // kLooksWhileAdded times for what was added or changed since it looked:
  // past either bound it stops, with errno E2BIG, ENOTEMPTY (added to) or
  // EAGAIN (changed), and what was not looked at stays. Entries go as they
  // are read, so what a removal holds does not grow with the number of
  // entries nor with their depth. kMostEntriesRemoved is far above what any
  // installation leaves (a few object files per program) and still looked
  // through in seconds.
  static constexpr long kMostEntriesRemoved = 1000000;
  static constexpr int kFoldersHeldOpen = 16;
  static constexpr int kLooksWhileAdded = 3;
  static bool RemoveEntry(int folder, const char* name, long most = kMostEntriesRemoved);

  // A checked sub folder of the user's runtime folder ("win", ...).
  static Result UserSubFolder(std::string_view kind, std::string& path,
                              std::string* error = nullptr);

  // The file-name form of an object name (without its "Global\" or "Local\"
  // prefix), or false with the reason when the name is unsafe.
  static bool FileNameOf(std::string_view name, std::string& fileName,
                         std::string* error = nullptr);
};

}  // namespace plat
