#include "platform/OwnerIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace plat {
namespace {

// The identity this thread took on, null while it has the process's.
thread_local const OwnerIdentity* t_current = nullptr;

bool SameIdentity(const OwnerIdentity& a, const OwnerIdentity& b) {
  return a.uid == b.uid && a.gid == b.gid && a.groups == b.groups;
}

// The C library sets a process's groups on every thread at once; the
// system call sets this thread's alone, which is what a scope needs.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

std::vector<gid_t> ThreadGroups() {
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, groups.data()) != count) groups.clear();
  return groups;
}

// The file-system ids of this thread: setfsuid with an id no one has
// changes nothing and answers the current one.
uid_t CurrentFsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

std::shared_ptr<const OwnerIdentity> LookUp(uid_t uid, gid_t gid) {
  auto who = std::make_shared<OwnerIdentity>();
  who->uid = uid;
  who->gid = gid;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    who->gid = found->pw_gid;
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 &&
           count > static_cast<int>(groups.size()) && count < 65536)
      groups.resize(static_cast<size_t>(count));
    groups.resize(static_cast<size_t>(count > 0 ? count : 0));
    who->groups = groups;
  } else {
    // A user without an entry has only the folder's group, which its owner
    // chose among its own.
    who->groups = {gid};
  }
  return who;
}

}  // namespace

std::shared_ptr<const OwnerIdentity> IdentityForOwner(uid_t uid, gid_t gid) {
  if (::geteuid() != 0 || uid == 0) return nullptr;
  static std::mutex lock;
  static std::map<std::pair<uid_t, gid_t>, std::shared_ptr<const OwnerIdentity>> known;
  std::lock_guard<std::mutex> guard(lock);
  auto& who = known[{uid, gid}];
  if (!who) who = LookUp(uid, gid);
  return who;
}

uid_t FileSystemUid() { return CurrentFsUid(); }

ActingAs::ActingAs(const OwnerIdentity* who) {
  if (!who || (t_current && SameIdentity(*t_current, *who))) return;
  m_fsuid = CurrentFsUid();
  m_fsgid = CurrentFsGid();
  m_groups = ThreadGroups();
  // Groups and group first, while this thread still has root's rights.
  bool ok = SetThreadGroups(who->groups);
  if (ok) {
    ::setfsgid(who->gid);
    ok = CurrentFsGid() == who->gid;
  }
  if (ok) {
    ::setfsuid(who->uid);
    ok = CurrentFsUid() == who->uid;
  }
  if (!ok) {
    ::setfsuid(m_fsuid);
    ::setfsgid(m_fsgid);
    SetThreadGroups(m_groups);
    m_ok = false;
    errno = EPERM;
    return;
  }
  m_switched = true;
  m_previous = t_current;
  t_current = who;
}

ActingAs::~ActingAs() {
  if (!m_switched) return;
  const int saved = errno;
  // The user id first: it brings back the rights that setting the rest needs.
  ::setfsuid(m_fsuid);
  ::setfsgid(m_fsgid);
  SetThreadGroups(m_groups);
  t_current = m_previous;
  errno = saved;
}

}  // namespace plat
