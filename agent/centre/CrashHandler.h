#pragma once
// The crash handler. On a fault the signal handler only writes "dump.dmp",
// hands the crash's facts (signal, code, fault address, login, the frames along
// the frame-pointer chain and the memory map) to an inherited descriptor that
// only this user's processes can open, and turns the process, through execve,
// into a fresh run of the same program with arguments prepared before any
// crash; that run reads the descriptor, boots the centre again, logs the
// exception lines and sends the report with SendLog, and ends with -1 (or 1
// when it cannot report). The arguments carry the nesting counter and the
// descriptor's number only: every user can read a process's arguments.
#include <QString>
#include <cstdint>
#include <vector>

// What a crash left: the signal, the exception code the logs name, the fault
// address, and the dump whose maps and return addresses place it.
struct CrashFrame {
  uint64_t pc = 0;     // the program counter (the return address above the first)
  uint64_t frame = 0;  // the frame address; 0 when the chain ended there
};

struct CrashInfo {
  int signal = 0;
  uint32_t code = 0;
  uint64_t address = 0;
  QString dumpPath;
  QString maps;  // the maps text when no dump holds it
  std::vector<CrashFrame> frames;  // the faulting thread's frames, faulting one first
};

class CrashHandler {
 public:
  // Installs the handlers, which stay installed for the rest of the process
  // when the object goes: it only marks that they are.
  CrashHandler();

  static void SetCrashInfo(const QString& dumpFolder, const QString& reportUrl);
  // The whole report. Without information (a report asked for by code) the
  // process goes on running after it.
  static void HandleCrash(const CrashInfo* info);
  static bool WriteMiniDump(const CrashInfo* info, int dumpType);
  // The name of an exception code; a code outside the table is named by the
  // description of its signal.
  static QString ExceptionCodeName(uint32_t code, int signal);
  static void AppendFaultAddress(QString& text, const CrashInfo& info);
  // Module path, section number (ELF section index) and offset in the section
  // of an address, from a maps text and the module's ELF headers.
  static bool GetLogicalAddress(uint64_t address, const QString& maps, QString& module,
                                uint32_t& section, uint64_t& offset);
  static void AppendCallStack(QString& text, const CrashInfo& info);

  // The arguments of the report run: the centre to boot again, and the
  // login name of the current login record (never its password).
  static void PrepareReportRun(uint8_t component, uint32_t flags, const QString& baseDir);
  static void SetReportLogin(const QString& login);
  static int CrashCount();
};

// Whether the program was started as the report run of a crash.
bool IsCrashReportRun(int argc, char** argv);
// The report run: boots the centre, logs the crash and sends the report;
// answers -1, or 1 when no report could be made.
int RunCrashReport(int argc, char** argv);
// The login of the report run ("" outside of it; null when not a report run).
const QString* CrashReportLogin();
