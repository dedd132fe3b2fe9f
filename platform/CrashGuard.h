#pragma once
// Crash handling for a whole process: handlers for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT and SIGTRAP, run on an alternate stack (one per thread that
// can fault), that write one dump file and may start a prepared program.
//
// Everything the handler needs (the dump path, the program to start, its
// arguments and environment) is prepared before any crash: the handler does
// only async-signal-safe work. Work that is not signal-safe (zipping, posting a
// report, saving settings) belongs in the program it starts.
//
// The dump is a text file of "key: value" lines, in this order:
//   NorvaneCrashDump 1
//   pid: <decimal>            tid: <decimal>
//   time: <seconds since 1970>.<milliseconds, 3 digits>
//   signal: <decimal, 0 for a dump without a fault>
//   code: <si_code, decimal>
//   exception: 0x<8 hex digits>   the Windows exception code (0 when none)
//   description: <the signal's description>
//   address: 0x<16 hex digits>    the fault address
//   registers:                    then one " <name>: 0x<16 hex digits>" per register
//   backtrace:                    then one " 0x<16 hex digits>" per frame, faulting pc first
//   maps:                         then the copy of /proc/self/maps
//   end
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace plat {

struct CrashReport {
  int signal = 0;                 // 0: a dump asked for without a fault
  int code = 0;                   // si_code
  uint32_t exceptionCode = 0;     // the Windows exception code callers print; 0 when none
  const char* description = "";   // the signal's description
  uintptr_t address = 0;          // the fault address
  const void* context = nullptr;  // the ucontext_t of the fault, or null
};

enum class DumpResult {
  Written,
  AlreadyWritten,  // a dump of this process was written or is being written
  KeptRecent,      // a dump younger than the keep time is left in place
  NoPath,
  Failed,
};

class CrashGuard {
 public:
  // Functions run inside the signal handler: async-signal-safe work only.
  struct Hooks {
    void (*beforeDump)(const CrashReport& report, void* context) = nullptr;
    void (*afterDump)(const CrashReport& report, DumpResult dump, void* context) = nullptr;
    void* context = nullptr;
  };

  // Installs the handlers (keeping the previous ones) and gives the calling
  // thread its alternate stack. Installing again changes nothing.
  static Result Install(std::string* error = nullptr);
  // Restores the previous handlers.
  static void Remove();
  static bool IsInstalled();

  // The alternate signal stack of one thread, for its life; every thread that
  // may fault (a stack overflow most of all) holds one.
  class ThreadStack {
   public:
    ThreadStack();
    ~ThreadStack();
    ThreadStack(const ThreadStack&) = delete;
    ThreadStack& operator=(const ThreadStack&) = delete;

   private:
    void* stack_ = nullptr;
    size_t size_ = 0;
  };

  // Where the dump goes; empty: no dump.
  static void SetDumpPath(const std::string& path);
  // A dump file whose last change is younger than this is left in place (0: replaced).
  static void SetKeepRecentDumpMs(int ms);
  static void SetHooks(const Hooks& hooks);
  // The program started after the dump: argv[0] is its path. With
  // replaceProcess the crashing process becomes that program (execve);
  // otherwise a new process runs it and the crash goes on to its end.
  static Result SetAfterCrashCommand(const std::vector<std::string>& argv,
                                     bool replaceProcess = false);
  static void ClearAfterCrashCommand();

  // Writes the dump (once per process): from the handler with its report, or
  // without a fault (null report). Async-signal-safe.
  static DumpResult WriteDump(const CrashReport* report);
  static bool DumpDone();

  // The Windows exception code of a signal (0 when it has none); sp is the
  // stack pointer at the fault, to tell a stack overflow.
  static uint32_t ExceptionCodeOf(int signal, int code, uintptr_t address, uintptr_t sp);
};

}  // namespace plat
