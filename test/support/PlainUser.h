#pragma once
// For a second user's process that must have no more rights than a real local
// user: OtherUserProcess keeps the test's capabilities, which would let it
// read, write and lock what no ordinary user can.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nvtest {

// Drops every capability of the calling process; true when done.
inline bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace nvtest
