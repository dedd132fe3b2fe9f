#pragma once
// Root working in another user's folders (the agent backs up and restores
// every user's mail) does so with that user's rights alone: on the calling
// thread it takes the user's file-system identity (its uid, primary group and
// groups) while it touches their files. It then reads only what the user
// could read, writes only where the user could write, and whatever it makes
// there is the user's own, as if the user had made it. Other threads keep
// the process's identity. A process that is not root, or a folder of its
// own, needs none of this.
#include <sys/types.h>

#include <memory>
#include <vector>

namespace plat {

struct OwnerIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The identity root takes on for the files of a folder owned by `uid`
// (`gid` its group, the primary group where the user has no entry of its
// own); null where the process needs none: it is not root, or the folder is
// root's.
std::shared_ptr<const OwnerIdentity> IdentityForOwner(uid_t uid, gid_t gid);

// The user this thread touches files as: the process's, or the one a scope
// below took on.
uid_t FileSystemUid();

// While it lives, this thread touches files as `who` (nothing where null).
// Scopes nest; an inner one of the same identity changes nothing.
class ActingAs {
 public:
  explicit ActingAs(const OwnerIdentity* who);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  // False where the identity could not be taken: the caller then touches
  // nothing (errno is EPERM).
  bool Ok() const { return m_ok; }

 private:
  bool m_ok = true;
  bool m_switched = false;
  const OwnerIdentity* m_previous = nullptr;
  uid_t m_fsuid = 0;
  gid_t m_fsgid = 0;
  std::vector<gid_t> m_groups;
};

}  // namespace plat
