#include "agent/centre/CrashHandler.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWBuild.h"
#include "platform/CrashGuard.h"

extern char** environ;

namespace {

constexpr char kReportMarker[] = "--kw-crash-report";

// Nested reports: a crash while a crash is reported counts on, in this
// process and, through the arguments, in the report run.
std::atomic<int> g_crashCount{0};
std::atomic<int> g_manualCount{0};
std::atomic<bool> g_reportRunReady{false};
std::atomic<bool> g_inReportRun{false};

QString g_dumpFolder;
QString g_reportUrl;
QString* g_reportLogin = nullptr;

// The report run's arguments: fixed buffers prepared beforehand, the counter
// and the descriptor's number filled in by the signal handler. What a crash
// tells about the user and the process (the login, the fault address, the
// frames, the memory map) travels in the descriptor, never in the arguments,
// which every user of the machine can read.
struct ReportArgs {
  char exe[4096] = {};
  char marker[sizeof kReportMarker] = {};
  char component[8] = {};
  char flags[16] = {};
  char baseDir[4096] = {};
  char counter[16] = {};
  char handoff[16] = {};
  char login[512] = {};
  char tmpDir[4096] = {};
  char* argv[8] = {};
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  // The block this one replaced: a handler that took it may still read it,
  // so it is never freed, and stays reachable through here.
  ReportArgs* replaced = nullptr;
};
ReportArgs* g_args = nullptr;

constexpr int kMaxFrames = 64;

void CopyText(char* to, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// Signal-safe decimal and hexadecimal texts.
void PutDecimal(char* to, size_t size, uint64_t value) {
  char tmp[24];
  int i = sizeof tmp;
  do {
    tmp[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && i > 0);
  size_t n = sizeof tmp - static_cast<size_t>(i);
  if (n > size - 1) n = size - 1;
  std::memcpy(to, tmp + i, n);
  to[n] = '\0';
}

void PutHex(char* to, size_t size, uint64_t value) {
  char tmp[24];
  int i = sizeof tmp;
  do {
    tmp[--i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value && i > 2);
  size_t n = sizeof tmp - static_cast<size_t>(i);
  if (n > size - 1) n = size - 1;
  std::memcpy(to, tmp + i, n);
  to[n] = '\0';
}

void WriteStderr(const char* text) {
  ssize_t ignored = ::write(2, text, ::strlen(text));
  (void)ignored;
}

void BeforeDump(const plat::CrashReport&, void*) {
  const int prior = g_crashCount.load();
  if (prior >= 3) ::_exit(1);
  g_crashCount.store(prior + 1);
}

// Writes to a descriptor from the signal handler: texts and numbers.
struct HandoffWriter {
  int fd;
  void Put(const char* text, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, text, n);
      if (w <= 0) return;
      text += w;
      n -= static_cast<size_t>(w);
    }
  }
  void Put(const char* text) { Put(text, ::strlen(text)); }
  void Hex(uint64_t value) {
    char t[24];
    PutHex(t, sizeof t, value);
    Put(t);
  }
  void Dec(uint64_t value) {
    char t[24];
    PutDecimal(t, sizeof t, value);
    Put(t);
  }
};

// Reads one word of this process's memory without faulting on a bad address.
bool ReadWord(uintptr_t address, uintptr_t& value) {
  iovec local{&value, sizeof value};
  iovec remote{reinterpret_cast<void*>(address), sizeof value};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof value);
}

// The frames of the faulting thread, faulting one first: each frame's program
// counter and frame address, along the chain of saved frame pointers. Only
// system calls and plain arithmetic: safe inside the signal handler.
void WriteFrames(HandoffWriter& out, const void* context) {
  if (!context) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  uintptr_t fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
  uintptr_t fp = static_cast<uintptr_t>(uc->uc_mcontext.regs[29]);
#else
  uintptr_t pc = 0, fp = 0;
  (void)uc;
#endif
  for (int i = 0; i < kMaxFrames && pc != 0; ++i) {
    out.Put("frame ");
    out.Hex(pc);
    out.Put(" ");
    out.Hex(fp);
    out.Put("\n");
    // The caller's frame lies above this one on the stack: a pointer that does
    // not climb, or is not aligned, ends the chain.
    uintptr_t next = 0, ret = 0;
    if (fp == 0 || fp % sizeof(uintptr_t) != 0 || !ReadWord(fp, next) || !ReadWord(fp + sizeof(uintptr_t), ret))
      break;
    if (next <= fp || next - fp > (64u << 20)) {
      if (ret != 0 && i + 1 < kMaxFrames) {
        out.Put("frame ");
        out.Hex(ret);
        out.Put(" 0\n");
      }
      break;
    }
    pc = ret;
    fp = next;
  }
}

// A descriptor that the report run inherits and only this user's processes can
// open: an anonymous memory file, else an unnamed file in the data folder.
int OpenHandoff(const ReportArgs& a) {
  int fd = ::memfd_create("kw-crash-report", 0);
  if (fd < 0 && a.tmpDir[0] != '\0') fd = ::open(a.tmpDir, O_TMPFILE | O_RDWR, 0600);
  return fd;
}

void AfterDump(const plat::CrashReport& report, plat::DumpResult, void*) {
  ReportArgs* a = g_args;
  if (!a || !g_reportRunReady.load()) {
    WriteStderr("crash: the dump is written; this program cannot send the report\n");
    ::_exit(1);
  }
  PutDecimal(a->counter, sizeof a->counter, static_cast<uint64_t>(g_crashCount.load()));
  int32_t interval = 0;
  if (I_KWAppCenter* centre = GetAppCenter())
    if (C_KWReportManager* manager = centre->GetReportManager())
      interval = manager->GetCrashReportInterval();
  const int fd = OpenHandoff(*a);
  if (fd >= 0) {
    HandoffWriter out{fd};
    out.Put("signal ");
    out.Dec(static_cast<uint64_t>(report.signal));
    out.Put("\ncode ");
    out.Hex(report.exceptionCode);
    out.Put("\naddress ");
    out.Hex(report.address);
    out.Put("\ninterval ");
    out.Dec(static_cast<uint64_t>(interval < 0 ? 0 : interval));
    out.Put("\nlogin ");
    out.Dec(::strlen(a->login));
    out.Put("\n");
    out.Put(a->login);
    out.Put("\n");
    WriteFrames(out, report.context);
    out.Put("maps\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(maps, buffer, sizeof buffer)) > 0) out.Put(buffer, static_cast<size_t>(n));
      ::close(maps);
    }
    ::lseek(fd, 0, SEEK_SET);
  }
  if (fd >= 0) {
    PutDecimal(a->handoff, sizeof a->handoff, static_cast<uint64_t>(fd));
  } else {
    a->handoff[0] = '-';
    a->handoff[1] = '1';
    a->handoff[2] = '\0';
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(a->exe, a->argv, a->envp.data());
  ::_exit(1);  // the report run could not start: nobody reports this crash
}

QString SectionOf(const QString& dump, const QString& name) {
  const int start = dump.indexOf(QLatin1Char('\n') + name + QStringLiteral(":\n"));
  if (start < 0) return QString();
  const int from = start + name.size() + 3;
  int end = dump.indexOf(QStringLiteral("\nend\n"), from);
  if (end < 0) end = dump.size();
  // The maps section ends the dump; the backtrace ends at "maps:".
  const int maps = dump.indexOf(QStringLiteral("\nmaps:\n"), from);
  if (name != QLatin1String("maps") && maps >= 0 && maps < end) end = maps;
  return dump.mid(from, end - from);
}

QString ReadDump(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

void LogError(const QString& text) {
  I_KWAppCenter* centre = GetAppCenter();
  C_KWReportManager* manager = centre ? centre->GetReportManager() : nullptr;
  if (manager && manager->GetLevel() > 0) manager->Log(QStringLiteral("   -Error-") + text, 1, 2048, 0);
}

// The crash text is the handler's own, line breaks included; the pieces from
// outside in it (module paths) are escaped where they are put in.
void LogOwnError(const QString& text) {
  I_KWAppCenter* centre = GetAppCenter();
  C_KWReportManager* manager = centre ? centre->GetReportManager() : nullptr;
  if (manager && manager->GetLevel() > 0) manager->LogOwnText(QStringLiteral("   -Error-") + text, 1, 2048, 0);
}

// Steps 2 to 6 of a report with information, once the count is known.
void ReportCounted(const CrashInfo& info, int count) {
  if (count == 1 || count == 2) {
    LogError(QStringLiteral("Exception code: ") + QString::number(info.code, 16) + QStringLiteral(" : ") +
             CrashHandler::ExceptionCodeName(info.code, info.signal));
    QString fault;
    CrashHandler::AppendFaultAddress(fault, info);
    LogOwnError(fault);
  }
  I_KWAppCenter* centre = GetAppCenter();
  C_KWReportManager* manager = centre ? centre->GetReportManager() : nullptr;
  if (!manager) std::exit(1);
  manager->SendLog(g_dumpFolder, g_reportUrl, 2);
}

}  // namespace

CrashHandler::CrashHandler() {
  plat::CrashGuard::Hooks hooks;
  hooks.beforeDump = BeforeDump;
  hooks.afterDump = AfterDump;
  plat::CrashGuard::SetHooks(hooks);
  plat::CrashGuard::Install();
}

void CrashHandler::SetCrashInfo(const QString& dumpFolder, const QString& reportUrl) {
  g_dumpFolder = dumpFolder;
  g_reportUrl = reportUrl;
  if (g_args) CopyText(g_args->tmpDir, sizeof g_args->tmpDir, dumpFolder.toStdString());
  plat::CrashGuard::SetKeepRecentDumpMs(0);
  plat::CrashGuard::SetDumpPath(g_inReportRun ? std::string()
                                              : (dumpFolder + QStringLiteral("dump.dmp")).toStdString());
}

int CrashHandler::CrashCount() { return g_crashCount; }

void CrashHandler::PrepareReportRun(uint8_t component, uint32_t flags, const QString& baseDir) {
  auto* a = new ReportArgs;  // read by the signal handler: never freed
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    delete a;
    return;
  }
  CopyText(a->exe, sizeof a->exe, std::string(exe, static_cast<size_t>(n)));
  CopyText(a->marker, sizeof a->marker, kReportMarker);
  CopyText(a->component, sizeof a->component, std::to_string(component));
  CopyText(a->flags, sizeof a->flags, std::to_string(flags));
  CopyText(a->baseDir, sizeof a->baseDir, baseDir.toStdString());
  CopyText(a->tmpDir, sizeof a->tmpDir, g_dumpFolder.toStdString());
  if (g_args) std::memcpy(a->login, g_args->login, sizeof a->login);
  char* fields[] = {a->exe, a->marker, a->component, a->flags, a->baseDir, a->counter, a->handoff};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) a->argv[i] = fields[i];
  for (char** e = environ; e && *e; ++e) a->envTexts.emplace_back(*e);
  for (std::string& t : a->envTexts) a->envp.push_back(t.data());
  a->envp.push_back(nullptr);
  a->replaced = g_args;
  g_args = a;
}

void CrashHandler::SetReportLogin(const QString& login) {
  if (g_args) CopyText(g_args->login, sizeof g_args->login, login.toStdString());
}

QString CrashHandler::ExceptionCodeName(uint32_t code, int signal) {
  static const struct {
    uint32_t code;
    const char* name;
  } names[] = {{0x80000001, "GUARD_PAGE"},
               {0x80000002, "DATATYPE_MISALIGNMENT"},
               {0x80000003, "BREAKPOINT"},
               {0x80000004, "SINGLE_STEP"},
               {0xC0000005, "ACCESS_VIOLATION"},
               {0xC0000006, "IN_PAGE_ERROR"},
               {0xC0000008, "INVALID_HANDLE"},
               {0xC000001D, "ILLEGAL_INSTRUCTION"},
               {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
               {0xC0000026, "INVALID_DISPOSITION"},
               {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
               {0xC000008D, "FLT_DENORMAL_OPERAND"},
               {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
               {0xC000008F, "FLT_INEXACT_RESULT"},
               {0xC0000090, "FLT_INVALID_OPERATION"},
               {0xC0000091, "FLT_OVERFLOW"},
               {0xC0000092, "FLT_STACK_CHECK"},
               {0xC0000093, "FLT_UNDERFLOW"},
               {0xC0000094, "INT_DIVIDE_BY_ZERO"},
               {0xC0000095, "INT_OVERFLOW"},
               {0xC0000096, "PRIV_INSTRUCTION"},
               {0xC00000FD, "STACK_OVERFLOW"}};
  for (const auto& n : names)
    if (n.code == code) return QString::fromLatin1(n.name);
  const char* description = signal > 0 ? ::sigdescr_np(signal) : nullptr;
  return description ? QString::fromLatin1(description) : QString();
}

bool CrashHandler::GetLogicalAddress(uint64_t address, const QString& maps, QString& module,
                                     uint32_t& section, uint64_t& offset) {
  section = 0;
  offset = 0;
  module.clear();
  // "start-end perms offset dev inode path": the mapping that holds the address
  // names the module; its lowest mapping is where the file is loaded.
  uint64_t loadBase = 0;
  for (const QString& line : maps.split(QLatin1Char('\n'))) {
    const QStringList f = line.simplified().split(QLatin1Char(' '));
    if (f.size() < 6 || !f[5].startsWith(QLatin1Char('/'))) continue;
    const QStringList range = f[0].split(QLatin1Char('-'));
    if (range.size() != 2) continue;
    const uint64_t start = range[0].toULongLong(nullptr, 16);
    const uint64_t end = range[1].toULongLong(nullptr, 16);
    if (address >= start && address < end) {
      module = f.mid(5).join(QLatin1Char(' '));
      break;
    }
  }
  if (module.isEmpty()) return false;
  for (const QString& line : maps.split(QLatin1Char('\n'))) {
    const QStringList f = line.simplified().split(QLatin1Char(' '));
    if (f.size() < 6 || f.mid(5).join(QLatin1Char(' ')) != module) continue;
    const uint64_t start = f[0].split(QLatin1Char('-'))[0].toULongLong(nullptr, 16);
    const uint64_t fileOffset = f[2].toULongLong(nullptr, 16);
    if (fileOffset == 0 && (loadBase == 0 || start < loadBase)) loadBase = start;
  }
  QFile file(module);
  if (!file.open(QIODevice::ReadOnly)) return true;
  Elf64_Ehdr header{};
  if (file.read(reinterpret_cast<char*>(&header), sizeof header) != sizeof header ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum > 4096)
    return true;
  // Shared objects and position-independent programs are placed at a load base;
  // a fixed program's addresses are its own.
  const uint64_t rva = header.e_type == ET_DYN ? address - loadBase : address;
  if (!file.seek(static_cast<qint64>(header.e_shoff))) return true;
  for (uint32_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr s{};
    if (file.read(reinterpret_cast<char*>(&s), sizeof s) != sizeof s) break;
    if (!(s.sh_flags & SHF_ALLOC) || s.sh_size == 0) continue;
    if (rva >= s.sh_addr && rva <= s.sh_addr + s.sh_size) {
      section = i;
      offset = rva - s.sh_addr;
      break;
    }
  }
  return true;
}

void CrashHandler::AppendFaultAddress(QString& text, const CrashInfo& info) {
  const QString dump = info.dumpPath.isEmpty() ? QString() : ReadDump(info.dumpPath);
  const QString maps = info.maps.isEmpty() ? SectionOf(dump, QStringLiteral("maps")) : info.maps;
  QString module;
  uint32_t section = 0;
  uint64_t offset = 0;
  GetLogicalAddress(info.address, maps, module, section, offset);
  text += QString::asprintf("\r\nFault address:  %08X %02X:%08X ", static_cast<uint32_t>(info.address),
                            section, static_cast<uint32_t>(offset)) +
          EscapeLogControls(module) + QStringLiteral("\r\n");
  if (!KWBuild::Is32Bit()) {
    text += QStringLiteral("stack_walk not implemented on 64 bits platform\r\n");
    return;
  }
  AppendCallStack(text, info);
}

void CrashHandler::AppendCallStack(QString& text, const CrashInfo& info) {
  text += QStringLiteral("Call stack:\r\n");
  text += QStringLiteral("Address   \tFrame\r\n");
  const QString dump = info.maps.isEmpty() && !info.dumpPath.isEmpty() ? ReadDump(info.dumpPath) : QString();
  const QString maps = info.maps.isEmpty() ? SectionOf(dump, QStringLiteral("maps")) : info.maps;
  for (const CrashFrame& frame : info.frames) {
    QString module;
    uint32_t section = 0;
    uint64_t offset = 0;
    GetLogicalAddress(frame.pc, maps, module, section, offset);
    text += QString::asprintf("%08X\t%08X", static_cast<uint32_t>(frame.pc), static_cast<uint32_t>(frame.frame));
    text += QString::asprintf("%04X:%08X ", section, static_cast<uint32_t>(offset)) + EscapeLogControls(module) +
            QStringLiteral("\r\n");
  }
}

bool CrashHandler::WriteMiniDump(const CrashInfo* info, int) {
  plat::CrashReport report;
  if (info) {
    report.signal = info->signal;
    report.exceptionCode = info->code;
    report.address = static_cast<uintptr_t>(info->address);
    const char* description = info->signal > 0 ? ::sigdescr_np(info->signal) : nullptr;
    report.description = description ? description : "";
  }
  return plat::CrashGuard::WriteDump(&report) == plat::DumpResult::Written;
}

void CrashHandler::HandleCrash(const CrashInfo* info) {
  if (!info) {
    if (g_manualCount > 3) std::exit(1);
    // A report asked for by code: a breakpoint at the caller, reported here
    // and now (no signal handler is involved), and the process goes on.
    CrashInfo breakpoint;
    breakpoint.signal = SIGTRAP;
    breakpoint.code = 0x80000003u;
    breakpoint.address = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    // The caller's frames, along the same chain the signal handler follows.
    uintptr_t fp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t next = 0, ret = 0;
    while (breakpoint.frames.size() < static_cast<size_t>(kMaxFrames) && fp % sizeof(uintptr_t) == 0 && ReadWord(fp, next) &&
           ReadWord(fp + sizeof(uintptr_t), ret) && ret != 0) {
      breakpoint.frames.push_back({ret, next > fp ? next : 0});
      if (next <= fp) break;
      fp = next;
    }
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) breakpoint.maps = QString::fromUtf8(maps.readAll());
    HandleCrash(&breakpoint);
    ++g_manualCount;
    return;
  }
  const int prior = g_crashCount;
  if (prior >= 3) std::exit(1);
  g_crashCount = prior + 1;
  if (g_crashCount == 1) WriteMiniDump(info, 4);
  ReportCounted(*info, g_crashCount);
}

const QString* CrashReportLogin() { return g_reportLogin; }

bool IsCrashReportRun(int argc, char** argv) {
  // A program that asks knows how to be the report run of its own crash.
  g_reportRunReady = true;
  return argc >= 7 && std::strcmp(argv[1], kReportMarker) == 0;
}

namespace {

// What the crashing process handed over: read whole, then closed.
QByteArray ReadHandoff(const char* number) {
  char* end = nullptr;
  const long fd = std::strtol(number, &end, 10);
  QByteArray bytes;
  if (end == number || fd < 0) return bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(static_cast<int>(fd), buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  ::close(static_cast<int>(fd));
  return bytes;
}

// The crash's facts from the handover: "name value" lines, the login as a
// counted text, the frames, then the memory map to the end.
void ParseHandoff(const QByteArray& bytes, CrashInfo& info, int& interval, QString& login) {
  qsizetype at = 0;
  while (at < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', at);
    if (end < 0) end = bytes.size();
    const QByteArray line = bytes.mid(at, end - at);
    at = end + 1;
    const qsizetype blank = line.indexOf(' ');
    const QByteArray name = blank < 0 ? line : line.left(blank);
    const QByteArray value = blank < 0 ? QByteArray() : line.mid(blank + 1);
    if (name == "signal") {
      info.signal = value.toInt();
    } else if (name == "code") {
      info.code = value.toUInt(nullptr, 16);
    } else if (name == "address") {
      info.address = value.toULongLong(nullptr, 16);
    } else if (name == "interval") {
      interval = value.toInt();
    } else if (name == "login") {
      const qsizetype length = value.toLongLong();
      login = QString::fromUtf8(bytes.mid(at, length));
      at += length + 1;
    } else if (name == "frame") {
      const QList<QByteArray> pair = value.split(' ');
      CrashFrame frame;
      frame.pc = pair.value(0).toULongLong(nullptr, 16);
      frame.frame = pair.value(1).toULongLong(nullptr, 16);
      info.frames.push_back(frame);
    } else if (name == "maps") {
      info.maps = QString::fromUtf8(bytes.mid(at));
      break;
    }
  }
}

}  // namespace

int RunCrashReport(int argc, char** argv) {
  if (argc < 7) return 1;
  g_inReportRun = true;
  const int count = std::atoi(argv[5]);
  g_crashCount = count;
  CrashInfo info;
  int interval = 0;
  QString login;
  ParseHandoff(ReadHandoff(argv[6]), info, interval, login);
  g_reportLogin = new QString(login);
  QCoreApplication app(argc, argv);
  BootstrapAppCenter(static_cast<uint8_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                     QString::fromUtf8(argv[4]));
  C_KWAppCenter* centre = TheAppCenter();
  if (!centre || !centre->GetReportManager()) return 1;
  CrashHandler::SetReportLogin(*g_reportLogin);
  centre->LoadLocalConfig(true);
  centre->GetReportManager()->SetCrashReportInterval(interval);
  // The dump holds the first crash only; the handover places every one.
  if (count == 1) info.dumpPath = g_dumpFolder + QStringLiteral("dump.dmp");
  ReportCounted(info, count);
  return -1;
}
