#include "agent/centre/CrashHandler.h"

#include <elf.h>
#include <signal.h>
#include <string.h>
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

// The report run's arguments: fixed buffers, the numbers filled in by the
// signal handler, the rest prepared beforehand.
struct ReportArgs {
  char exe[4096] = {};
  char marker[sizeof kReportMarker] = {};
  char component[8] = {};
  char flags[16] = {};
  char baseDir[4096] = {};
  char counter[16] = {};
  char signal[16] = {};
  char code[16] = {};
  char address[24] = {};
  char interval[16] = {};
  char login[512] = {};
  char* argv[12] = {};
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
};
ReportArgs* g_args = nullptr;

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

void AfterDump(const plat::CrashReport& report, plat::DumpResult, void*) {
  ReportArgs* a = g_args;
  if (!a || !g_reportRunReady.load()) {
    WriteStderr("crash: the dump is written; this program cannot send the report\n");
    ::_exit(1);
  }
  PutDecimal(a->counter, sizeof a->counter, static_cast<uint64_t>(g_crashCount.load()));
  PutDecimal(a->signal, sizeof a->signal, static_cast<uint64_t>(report.signal));
  PutHex(a->code, sizeof a->code, report.exceptionCode);
  PutHex(a->address, sizeof a->address, report.address);
  int32_t interval = 0;
  if (I_KWAppCenter* centre = GetAppCenter())
    if (C_KWReportManager* manager = centre->GetReportManager())
      interval = manager->GetCrashReportInterval();
  PutDecimal(a->interval, sizeof a->interval, static_cast<uint64_t>(interval < 0 ? 0 : interval));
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

// Steps 2 to 6 of a report with information, once the count is known.
void ReportCounted(const CrashInfo& info, int count) {
  if (count == 1 || count == 2) {
    LogError(QStringLiteral("Exception code: ") + QString::number(info.code, 16) + QStringLiteral(" : ") +
             CrashHandler::ExceptionCodeName(info.code, info.signal));
    QString fault;
    CrashHandler::AppendFaultAddress(fault, info);
    LogError(fault);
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
  if (g_args) std::memcpy(a->login, g_args->login, sizeof a->login);
  char* fields[] = {a->exe,    a->marker, a->component, a->flags,    a->baseDir, a->counter,
                   a->signal, a->code,   a->address,   a->interval, a->login};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) a->argv[i] = fields[i];
  for (char** e = environ; e && *e; ++e) a->envTexts.emplace_back(*e);
  for (std::string& t : a->envTexts) a->envp.push_back(t.data());
  a->envp.push_back(nullptr);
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
          module + QStringLiteral("\r\n");
  if (!KWBuild::Is32Bit()) {
    text += QStringLiteral("stack_walk not implemented on 64 bits platform\r\n");
    return;
  }
  AppendCallStack(text, info);
}

void CrashHandler::AppendCallStack(QString& text, const CrashInfo& info) {
  text += QStringLiteral("Call stack:\r\n");
  text += QStringLiteral("Address   \tFrame\r\n");
  const QString dump = info.dumpPath.isEmpty() ? QString() : ReadDump(info.dumpPath);
  const QString maps = info.maps.isEmpty() ? SectionOf(dump, QStringLiteral("maps")) : info.maps;
  // The dump's return addresses, faulting one first; the frame address is not kept.
  for (const QString& line : SectionOf(dump, QStringLiteral("backtrace")).split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1String("0x"))) continue;
    const uint64_t pc = trimmed.mid(2).toULongLong(nullptr, 16);
    QString module;
    uint32_t section = 0;
    uint64_t offset = 0;
    GetLogicalAddress(pc, maps, module, section, offset);
    text += QString::asprintf("%08X\t%08X", static_cast<uint32_t>(pc), 0u);
    text += QString::asprintf("%04X:%08X ", section, static_cast<uint32_t>(offset)) + module +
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
  return argc >= 11 && std::strcmp(argv[1], kReportMarker) == 0;
}

int RunCrashReport(int argc, char** argv) {
  if (argc < 11) return 1;
  g_inReportRun = true;
  const int count = std::atoi(argv[5]);
  g_crashCount = count;
  g_reportLogin = new QString(QString::fromUtf8(argv[10]));
  QCoreApplication app(argc, argv);
  BootstrapAppCenter(static_cast<uint8_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                     QString::fromUtf8(argv[4]));
  C_KWAppCenter* centre = TheAppCenter();
  if (!centre || !centre->GetReportManager()) return 1;
  CrashHandler::SetReportLogin(*g_reportLogin);
  centre->LoadLocalConfig(true);
  centre->GetReportManager()->SetCrashReportInterval(std::atoi(argv[9]));
  CrashInfo info;
  info.signal = std::atoi(argv[6]);
  info.code = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 16));
  info.address = std::strtoull(argv[8], nullptr, 16);
  // The dump holds the first crash only: a nested one is placed without it.
  if (count == 1) info.dumpPath = g_dumpFolder + QStringLiteral("dump.dmp");
  ReportCounted(info, count);
  return -1;
}
