// Part of the host program itself (not of its library), so that the plug-ins'
// calls of pthread_cancel bind here before the C library's.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "host/hoster/HosterEntry.h"

extern "C" __attribute__((visibility("default"))) int pthread_cancel(pthread_t thread) {
  // Killing a thread from outside leaves its locks and state behind: with the
  // trap on, the caller is caught in the act and dumped.
  if (ThreadCancelTrapInstalled()) ::raise(SIGTRAP);
  using Cancel = int (*)(pthread_t);
  static const Cancel real = reinterpret_cast<Cancel>(::dlsym(RTLD_NEXT, "pthread_cancel"));
  return real ? real(thread) : ESRCH;
}
