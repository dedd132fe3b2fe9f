/*
 * Catches fatal signals, writes a text dump of the crash, optionally starts a prepared command,
 * and then hands the signal to whatever handled it before. Settings are made ahead of time in
 * normal code and kept in one State that is never destroyed; hooks and command reach the handler
 * through atomic pointers, so it takes no lock. In a crash the order is fixed: hook before, dump,
 * hook after, command, previous handler. WriteDump can also be called without a crash, but one
 * process gets a single attempt once a path is set. Without SetDumpPath no dump is written.
 */
#include "platform/CrashGuard.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

extern char** environ;

namespace plat {
namespace {

// The position in this list is also the index into State::previous, so both are walked with the
// same counter.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// A command ready for execve: its texts and the pointer arrays into them.
struct PreparedCommand {
  // The pointer arrays refer to the characters of these strings, so the texts must be complete
  // before pointers are taken and must not change afterwards.
  std::vector<std::string> texts;
  std::vector<char*> argv;
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  bool replaceProcess = false;
};

struct State {
  std::mutex setup;  // serialises the setters, never taken in the handler
  bool installed = false;
  struct sigaction previous[kSignalCount] = {};
  // Fixed arrays, so that the handler can use the paths without allocating.
  char dumpPath[4096] = {};
  // A path has at most 4094 characters; with ".part" and the terminating zero that makes 4100
  // bytes, within the 4104 here.
  char partPath[4096 + 8] = {};  // written first, then renamed to dumpPath
  std::atomic<int> keepRecentMs{0};
  std::atomic<const CrashGuard::Hooks*> hooks{nullptr};
  std::atomic<const PreparedCommand*> command{nullptr};
  // Replaced settings stay alive: a handler may be reading them.
  std::vector<std::unique_ptr<CrashGuard::Hooks>> allHooks;
  std::vector<std::unique_ptr<PreparedCommand>> allCommands;
  // Busy is held while a dump is being written; done stays set afterwards and stops further dumps.
  std::atomic<bool> dumpBusy{false};
  std::atomic<bool> dumpDone{false};
  // Zero until a thread enters the handler; that thread then stores its id here and does the
  // handling alone.
  std::atomic<pid_t> handlingThread{0};
  void* mainStack = nullptr;
};

State& S() {
  static State* state = new State;  // never destroyed: a crash may come during exit
  return *state;
}

pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Output for the handler: a fixed buffer over a file descriptor. A write that
// fails, or that would pass the limit on file sizes (whose signal would end
// the handler halfway), ends the output and is remembered: a cut dump never
// takes the dump's name.
class Out {
 public:
  // The limit applies to the size of the file. As the dump starts as an empty file, counting the
  // bytes written is enough to know what is left.
  explicit Out(int fd) : fd_(fd) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      room_ = static_cast<uint64_t>(limit.rlim_cur);
  }
  ~Out() { Flush(); }
  bool Failed() const { return failed_; }
  void Put(const char* s) { Put(s, ::strlen(s)); }
  // Copies in pieces and flushes whenever the buffer is full: 5000 bytes into an empty buffer go
  // as 2048, 2048 and 904, the last piece staying buffered.
  void Put(const char* s, size_t n) {
    while (n > 0) {
      if (used_ == sizeof buf_) Flush();
      size_t take = sizeof buf_ - used_ < n ? sizeof buf_ - used_ : n;
      ::memcpy(buf_ + used_, s, take);
      used_ += take;
      s += take;
      n -= take;
    }
  }
  // Digits are filled in from the end of the buffer, so -42 is stored as 2, 4 and then the sign.
  // Negating in unsigned arithmetic keeps the smallest int64_t from overflowing, and the do loop
  // prints 0 as one digit.
  void Dec(int64_t v) {
    char tmp[24];
    int i = sizeof tmp;
    bool neg = v < 0;
    uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      tmp[--i] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) tmp[--i] = '-';
    Put(tmp + i, sizeof tmp - i);
  }
  // Prints a fixed width with leading zeros: 0x2A with 8 digits gives 0x0000002A. Higher bits
  // beyond the width are dropped, and digits must not exceed 16, the room in tmp.
  void Hex(uint64_t v, int digits) {
    char tmp[18] = {'0', 'x'};
    for (int i = 0; i < digits; ++i)
      tmp[2 + i] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - i))) & 0xF];
    Put(tmp, 2 + static_cast<size_t>(digits));
  }
  void Flush() {
    size_t off = 0;
    // A block that does not fit is refused whole, before write could raise SIGXFSZ.
    if (!failed_ && used_ > room_) failed_ = true;
    while (off < used_ && !failed_) {
      ssize_t w = ::write(fd_, buf_ + off, used_ - off);
      if (w < 0 && errno == EINTR) continue;
      // A return of 0 counts as a failure too; otherwise the loop could spin without progress.
      if (w <= 0) {
        failed_ = true;
        break;
      }
      off += static_cast<size_t>(w);
    }
    room_ -= off;
    // Emptied even after a failure, so later Put calls still find room; what they add is then
    // discarded.
    used_ = 0;
  }

 private:
  int fd_;
  char buf_[2048];
  size_t used_ = 0;
  uint64_t room_ = UINT64_MAX;  // the bytes the limit on file sizes still lets through
  bool failed_ = false;
};

// Writes one register per line for x86-64 and AArch64. A null context, as in a dump without a
// crash, or another architecture leaves the section empty.
void PutRegisters(Out& out, const void* context) {
  if (!context) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP},   {"rbp", REG_RBP}, {"rax", REG_RAX},
              {"rbx", REG_RBX}, {"rcx", REG_RCX},   {"rdx", REG_RDX}, {"rsi", REG_RSI},
              {"rdi", REG_RDI}, {"r8", REG_R8},     {"r9", REG_R9},   {"r10", REG_R10},
              {"r11", REG_R11}, {"r12", REG_R12},   {"r13", REG_R13}, {"r14", REG_R14},
              {"r15", REG_R15}, {"eflags", REG_EFL}};
  for (const auto& r : regs) {
    out.Put(" ");
    out.Put(r.name);
    out.Put(": ");
    out.Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index]), 16);
    out.Put("\n");
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    out.Put(" x");
    out.Dec(i);
    out.Put(": ");
    out.Hex(uc->uc_mcontext.regs[i], 16);
    out.Put("\n");
  }
  out.Put(" sp: ");
  out.Hex(uc->uc_mcontext.sp, 16);
  out.Put("\n pc: ");
  out.Hex(uc->uc_mcontext.pc, 16);
  out.Put("\n");
#else
  (void)uc;
#endif
}

// Returns 0 when the counter is unknown, and WriteDump then leaves out that line.
uintptr_t ProgramCounter(const void* context) {
  if (!context) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return uc->uc_mcontext.pc;
#else
  (void)uc;
  return 0;
#endif
}

// Returns 0 when the pointer is unknown; ExceptionCodeOf checks for that before it compares
// addresses.
uintptr_t StackPointer(const void* context) {
  if (!context) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return uc->uc_mcontext.sp;
#else
  (void)uc;
  return 0;
#endif
}

// Copies the memory map as raw text, so that the addresses in the dump can later be matched to the
// modules they fall in.
void CopyMaps(Out& out) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.Put(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

// With keepMs 5000, a dump written 3 seconds ago gives 3000 <= 5000 and is kept. Zero or less
// turns the check off, and a missing file is never recent.
bool IsRecent(const char* path, int keepMs) {
  if (keepMs <= 0) return false;
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto ms = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  // The last write: a file is created no later than it is last written.
  return ms(now) - ms(st.st_mtim) <= keepMs;
}

void RunAfterCrashCommand() {
  const PreparedCommand* c = S().command.load();
  if (!c || c->argv.empty()) return;
  if (c->replaceProcess) {
    // execve keeps the signal mask, and the signal being handled is blocked here. Without clearing
    // it the new program would start with that signal blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(c->argv[0], c->argv.data(), c->envp.data());
    return;  // the crash goes on when the program cannot run
  }
  // _Fork runs no fork handlers, so it is safe here, unlike fork.
  pid_t pid = ::_Fork();
  // The parent does not wait for the child and goes on with the crash; a failed fork is passed
  // over the same way. The child must never return from here, or two processes would run the rest
  // of the handler, hence the _exit after a failed execve.
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();  // outlives the crashing process and its process group
    ::execve(c->argv[0], c->argv.data(), c->envp.data());
    ::_exit(127);
  }
}

// Handler is installed only for the signals in kSignals, so the lookup in ChainToPrevious finds an
// index.
int IndexOf(int signal) {
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signal) return static_cast<int>(i);
  return -1;
}

// Lets what was there before the guard handle the signal: the previous
// handler, or the default action (ending the process with a core).
void ChainToPrevious(int signal, siginfo_t* info, void* context) {
  int i = IndexOf(signal);
  // The old action is put back before it is called. If the old handler returns and the faulting
  // instruction runs again, the next signal goes straight to it and not through the guard.
  struct sigaction previous = S().previous[i];
  // Ignoring would let the process carry on after the crash, so an ignored signal gets the default
  // action instead.
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
    previous.sa_handler = SIG_DFL;
  ::sigaction(signal, &previous, nullptr);
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL) {
    previous.sa_handler(signal);
    return;
  }
  // Blocked while this handler runs: delivered, with the default action, on return.
  ::raise(signal);
}

// Runs on the crashing thread. The first thread to swap its id into handlingThread does the work;
// a later fault on the same thread skips to the previous handler, and other threads wait for the
// process to end.
void Handler(int signal, siginfo_t* info, void* context) {
  // Restored before chaining, because a previous handler may return to the interrupted code, which
  // would otherwise see a changed errno.
  int savedErrno = errno;
  pid_t self = Tid();
  pid_t expected = 0;
  if (!S().handlingThread.compare_exchange_strong(expected, self)) {
    if (expected == self) {  // a fault inside the handling itself
      ChainToPrevious(signal, info, context);
      return;
    }
    // Another thread is handling a crash and will end the process.
    for (;;) ::pause();
  }
  CrashReport report;
  report.signal = signal;
  report.code = info ? info->si_code : 0;
  report.address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  report.context = context;
  report.exceptionCode =
      CrashGuard::ExceptionCodeOf(signal, report.code, report.address, StackPointer(context));
  // Gives a constant, untranslated text, or null for an unknown signal.
  const char* description = ::sigdescr_np(signal);
  report.description = description ? description : "";

  // Loaded once, so both hooks come from the same set even if SetHooks runs meanwhile. They run
  // inside the signal handler and must keep to what is allowed there, so no locks or allocation.
  const CrashGuard::Hooks* hooks = S().hooks.load();
  if (hooks && hooks->beforeDump) hooks->beforeDump(report, hooks->context);
  DumpResult dump = CrashGuard::WriteDump(&report);
  if (hooks && hooks->afterDump) hooks->afterDump(report, dump, hooks->context);
  RunAfterCrashCommand();
  errno = savedErrno;
  ChainToPrevious(signal, info, context);
}

// Gives the calling thread an alternate signal stack of 64 KiB or four times the system's
// suggested size, whichever is larger: 8192 gives 65536, 20000 gives 80000. The size goes back to
// the caller, who needs it to unmap the stack. Null means the thread has none from here.
void* NewStack(size_t& size) {
  long min = ::sysconf(_SC_SIGSTKSZ);
  size = 64 * 1024;
  if (min > 0 && static_cast<size_t>(min) * 4 > size) size = static_cast<size_t>(min) * 4;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  stack_t ss{};
  ss.ss_sp = p;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(p, size);
    return nullptr;
  }
  return p;
}

}  // namespace

uint32_t CrashGuard::ExceptionCodeOf(int signal, int code, uintptr_t address, uintptr_t sp) {
  switch (signal) {
    case SIGSEGV: {
      // The larger value comes first, since an unsigned difference would otherwise wrap. An
      // address 256 bytes below sp is within 64 KiB and gets the first code; address 0 with an
      // ordinary sp is far away and gets the second.
      uintptr_t distance = address > sp ? address - sp : sp - address;
      // A fault right at the stack pointer is the guard page below the stack.
      return sp != 0 && distance < 64 * 1024 ? 0xC00000FDu : 0xC0000005u;
    }
    case SIGFPE:
      // Codes without a counterpart in this table are reported as 0, here for anything but an
      // integer division by zero.
      return code == FPE_INTDIV ? 0xC0000094u : 0;
    case SIGILL:
      return 0xC000001Du;
    case SIGTRAP:
      return 0x80000003u;
    case SIGBUS:
      return code == BUS_ADRALN ? 0x80000002u : 0;
    case SIGABRT:
      return 0x40000015u;
    default:
      return 0;
  }
}

// Saves the current action of each signal and puts Handler in its place. A second call does
// nothing while the guard is installed, so the saved actions can never become Handler itself.
Result CrashGuard::Install(std::string* error) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.setup);
  if (s.installed) return kSuccess;
  // Load what the handler would otherwise load at its first use: the
  // unwinder behind backtrace and the tick offset.
  void* frames[4];
  ::backtrace(frames, 4);
  size_t size = 0;
  // Alternate stacks belong to a single thread, so this covers only the thread making the first
  // call; others need a ThreadStack. It is kept through Remove and used again by a later Install.
  if (!s.mainStack) s.mainStack = NewStack(size);
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = Handler;
    // SA_ONSTACK lets the handler run even when the thread's own stack is exhausted.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Only the signal being handled is blocked. A different fault during the handling, such as
    // SIGBUS while SIGSEGV is handled, therefore reaches Handler again and takes its early way
    // out.
    sigemptyset(&sa.sa_mask);
    if (::sigaction(kSignals[i], &sa, &s.previous[i]) != 0) {
      int err = errno;
      // Undoes the signals already changed, so a failure leaves none half installed: failing at
      // index 2 restores 0 and 1.
      for (size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &s.previous[j], nullptr);
      if (error) *error = std::string("cannot install the crash handler: ") + std::strerror(err);
      return ResultFromErrno(err);
    }
  }
  s.installed = true;
  return kSuccess;
}

void CrashGuard::Remove() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.setup);
  if (!s.installed) return;
  for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &s.previous[i], nullptr);
  s.installed = false;
}

bool CrashGuard::IsInstalled() {
  std::lock_guard<std::mutex> lock(S().setup);
  return S().installed;
}

// Create and destroy it on the thread it is meant for, since sigaltstack affects only the calling
// thread.
CrashGuard::ThreadStack::ThreadStack() { stack_ = NewStack(size_); }

CrashGuard::ThreadStack::~ThreadStack() {
  if (!stack_) return;
  // Switched off before the memory is unmapped, or the next signal would be delivered onto a stack
  // that no longer exists.
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  ::sigaltstack(&ss, nullptr);
  ::munmap(stack_, size_);
}

void CrashGuard::SetDumpPath(const std::string& path) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.setup);
  size_t n = path.size() < sizeof s.dumpPath - 1 ? path.size() : 0;  // a cut path would be wrong
  std::memcpy(s.dumpPath, path.data(), n);
  s.dumpPath[n] = '\0';
  // The temporary file sits beside the dump, so the final rename stays within one file system. A
  // path that is empty or too long leaves both buffers empty, and WriteDump then returns NoPath.
  std::string part = n ? path + ".part" : std::string();
  std::memcpy(s.partPath, part.c_str(), part.size() + 1);
}

void CrashGuard::SetKeepRecentDumpMs(int ms) { S().keepRecentMs = ms; }

void CrashGuard::SetHooks(const Hooks& hooks) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.setup);
  // Stored first and published afterwards, so the handler never sees a half-copied set. Growth of
  // the vector moves only the unique_ptrs, not the Hooks they own.
  s.allHooks.push_back(std::make_unique<Hooks>(hooks));
  s.hooks = s.allHooks.back().get();
}

// The first element must be a path, not a bare command name, because execve does not search PATH.
Result CrashGuard::SetAfterCrashCommand(const std::vector<std::string>& argv, bool replaceProcess) {
  if (argv.empty() || argv[0].empty()) return kInvalidParameter;
  auto c = std::make_unique<PreparedCommand>();
  c->texts = argv;
  for (std::string& t : c->texts) c->argv.push_back(t.data());
  c->argv.push_back(nullptr);
  // The environment as it is now: the handler must not read a changing one.
  for (char** e = environ; e && *e; ++e) c->envTexts.emplace_back(*e);
  // A separate loop, because envTexts may move its strings while it grows and pointers taken
  // earlier would dangle.
  for (std::string& t : c->envTexts) c->envp.push_back(t.data());
  c->envp.push_back(nullptr);
  c->replaceProcess = replaceProcess;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.setup);
  s.allCommands.push_back(std::move(c));
  s.command = s.allCommands.back().get();
  return kSuccess;
}

// The prepared command stays in allCommands, so a handler that has already loaded the pointer can
// go on using it.
void CrashGuard::ClearAfterCrashCommand() { S().command = nullptr; }

bool CrashGuard::DumpDone() { return S().dumpDone; }

// Writes the dump under a temporary name and renames it once complete. A null report gives a dump
// with the default report values and no registers. If another thread is still writing, the call
// returns AlreadyWritten without waiting for it.
DumpResult CrashGuard::WriteDump(const CrashReport* report) {
  State& s = S();
  if (s.dumpDone) return DumpResult::AlreadyWritten;
  bool busy = false;
  if (!s.dumpBusy.compare_exchange_strong(busy, true)) return DumpResult::AlreadyWritten;
  DumpResult result = DumpResult::Written;
  const char* path = s.dumpPath;
  if (path[0] == '\0') {
    // Released without setting done, so a dump is still possible once a path has been set.
    s.dumpBusy = false;
    return DumpResult::NoPath;
  }
  if (IsRecent(path, s.keepRecentMs)) {
    result = DumpResult::KeptRecent;
  } else {
    // Registers, stack addresses and the memory map are the crashed user's
    // alone: a fresh file of mode 0600, whatever an older dump's mode was,
    // which replaces the old dump only once it is whole.
    ::unlink(s.partPath);
    int fd = ::open(s.partPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      result = DumpResult::Failed;
    } else {
      CrashReport none;
      const CrashReport& r = report ? *report : none;
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      {
        // The inner scope ends before fsync and close, so the destructor's flush still has an open
        // descriptor.
        Out out(fd);
        out.Put("NorvaneCrashDump 1\npid: ");
        out.Dec(::getpid());
        out.Put("\ntid: ");
        out.Dec(Tid());
        out.Put("\ntime: ");
        out.Dec(now.tv_sec);
        out.Put(".");
        long ms = now.tv_nsec / 1000000;
        // Always three digits, so that 45 ms is written as .045 and not .45.
        char msText[3] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10)};
        out.Put(msText, 3);
        out.Put("\nsignal: ");
        out.Dec(r.signal);
        out.Put("\ncode: ");
        out.Dec(r.code);
        out.Put("\nexception: ");
        out.Hex(r.exceptionCode, 8);
        out.Put("\ndescription: ");
        out.Put(r.description ? r.description : "");
        out.Put("\naddress: ");
        out.Hex(r.address, 16);
        out.Put("\nregisters:\n");
        PutRegisters(out, r.context);
        out.Put("backtrace:\n");
        // Listed first, because the frames from backtrace begin in this function and the handler
        // and not at the point of the crash.
        uintptr_t pc = ProgramCounter(r.context);
        if (pc) {
          out.Put(" ");
          out.Hex(pc, 16);
          out.Put("\n");
        }
        void* frames[64];
        int n = ::backtrace(frames, 64);
        for (int i = 0; i < n; ++i) {
          out.Put(" ");
          out.Hex(reinterpret_cast<uintptr_t>(frames[i]), 16);
          out.Put("\n");
        }
        out.Put("maps:\n");
        CopyMaps(out);
        out.Put("end\n");
        // Flushed here, since the last buffered bytes can fail too and Failed must know about
        // them.
        out.Flush();
        if (out.Failed()) result = DumpResult::Failed;
      }
      // The contents must reach the disk before the rename, or a power loss could leave the dump's
      // name on an incomplete file.
      if (::fsync(fd) != 0) result = DumpResult::Failed;
      if (::close(fd) != 0) result = DumpResult::Failed;
      if (result == DumpResult::Written && ::rename(s.partPath, path) != 0)
        result = DumpResult::Failed;
      if (result == DumpResult::Failed) ::unlink(s.partPath);
    }
  }
  // Set after a failure or a kept recent dump as well, so there is no second attempt. It comes
  // before busy is released, so a caller arriving after the release already finds it set.
  s.dumpDone = true;
  s.dumpBusy = false;
  return result;
}

}  // namespace plat
