#pragma once
// Whether one of root's machine-wide objects (a file in the machine runtime
// folder, 0600, which no other user may open) is held by a process of root,
// as every user may ask. Each holder keeps a mark beside the object: a file
// readable by all, "<object>%held.<pid>.<n>", on which it holds a write lock
// (an open-file-description lock) from before anyone else can open it. Only
// root can take a write lock there: a user who may only read a mark takes at
// most a read lock, which the question passes over, so no other user can
// make root's object look held, nor keep root's holder from marking it. The
// kernel drops the lock when the holder ends; a later holder removes the
// marks nobody holds. Nothing reads the kernel's lock table, nor any list
// another user can grow: the folder holds root's objects alone.
#include <string>

namespace plat {

class HeldMark {
 public:
  HeldMark() = default;
  ~HeldMark() { Release(); }
  HeldMark(const HeldMark&) = delete;
  HeldMark& operator=(const HeldMark&) = delete;

  // Marks the object at `path` as held until Release (or the process's end).
  // False with errno when no mark could be made.
  bool Take(const std::string& path);
  void Release();
  bool Taken() const { return fd_ >= 0; }

  // Whether a holder marks the object at `path`: a mark of the folder's owner
  // in a folder no other user may write, on which a write lock is held.
  static bool IsHeld(const std::string& path);

  // Whether `path` names an object in the machine runtime folder, which its
  // holders mark.
  static bool IsMachineObject(const std::string& path);

 private:
  int fd_ = -1;
  std::string mark_;
};

}  // namespace plat
