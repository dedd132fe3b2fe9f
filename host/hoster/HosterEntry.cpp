/*
 * Turns a command line into a process exit code. A lone help option is answered before anything is
 * opened; otherwise the log is opened under a name taken from the family, the libraries are bound
 * for that family, and the run then branches into service installation, a one-shot command or the
 * host application. Once the log is open, HosterMain returns through Finish, directly or by way of
 * Refuse, so the log is ended and the restart flag is cleared on success and failure alike.
 */
#include "host/hoster/HosterEntry.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>

#include "foundation/delayload/DelayLoadResolver.h"
#include "host/hoster/CmdLineParser.h"
#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterApp.h"
#include "host/hoster/HosterAppService.h"
#include "host/hoster/HosterLog.h"
#include "host/hoster/Win32Registry.h"
#include "platform/Runtime.h"
#include "platform/Service.h"
#include "platform/StandardOutput.h"

#include "foundation/hosterapi/KELDLLHosterAPI.h"
#include "foundation/kelipc/KELIPC.h"
#include "platform/Utf.h"

namespace {

// Stops at the first bind that answers nonzero. HosterMain uses that value as the exit code, so
// zero has to mean that both libraries are bound.
int BindLibraries(int familyId) {
  int kind = DelayLoadResolver::Bind(familyId, KELIPCDelayLoadInitialize, nullptr);
  if (kind != 0) {
    HOST_TRACE(1, "Delay loading of KELIPC failed with error=%d!\n", kind);
    return kind;
  }
  kind = DelayLoadResolver::Bind(familyId, KELHosterDelayLoadStub, nullptr);
  if (kind != 0) {
    HOST_TRACE(1, "Delay loading of KELHosterAPI failed with error=%d!\n", kind);
    return kind;
  }
  return 0;
}

// Goes from false to true and is not set back. Relaxed reads are enough because the flag publishes
// no other data.
std::atomic<bool> gThreadCancelTrap{false};

// The flag is cleared first, so it is already false while the log is ended and the process leaves.
// The code passes through unchanged, which lets callers return the result directly.
int Finish(int code) {
  gRestartOnCrash = false;
  HosterLog::instance().end();
  return code;
}

constexpr const char* kUsageLine =
    "nvhoster32 -app [-pointappfamily:F] [-hosterid:H] | -startplugin -plugin:NAME | "
    "-stopplugin -plugin:NAME | -ispluginrunning | -install | -uninstall";

std::string Lowered(const std::string& text) {
  std::string out = text;
  // std::tolower is undefined for negative values, and a byte of a UTF-8 name can be negative as a
  // plain char, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The help options, alone on the line: the usage, and nothing is started or logged.
bool AsksForHelp(const std::vector<std::string>& arguments) {
  // With a second argument the line is not a help request: "-h -app" goes on to the parser.
  if (arguments.size() != 1) return false;
  const std::string a = Lowered(arguments[0]);
  return a == "--help" || a == "-help" || a == "-h" || a == "-?" || a == "/?";
}

// The arguments that start with no option of the host; the parser passes over
// them, so a failure names them.
std::string UnknownArguments(const std::vector<std::string>& arguments) {
  // Entries must be lower case, because they are compared with the lowered argument. They are
  // matched as prefixes so that a value may follow: "-HosterID:3" is lowered to "-hosterid:3" and
  // counts as known.
  static const char* const kOptions[] = {
      "-pointappfamily", "-hosterid",         "-restarts",    "-restarttime",
      "-usersession",    "-plugin",           "-app",         "-install",
      "-uninstall",      "-hostforkedplugin", "-startplugin", "-stopplugin",
      "-ispluginrunning"};
  std::string unknown;
  for (const std::string& argument : arguments) {
    const std::string a = Lowered(argument);
    bool known = false;
    for (const char* option : kOptions) known = known || a.rfind(option, 0) == 0;
    // The argument is quoted in its original spelling, so foo and Bar come out as "foo" "Bar".
    if (!known) unknown += (unknown.empty() ? "\"" : " \"") + argument + "\"";
  }
  return unknown;
}

// Why a control pump could not start, in words.
std::string PumpFailure(int result, const std::string& family, const std::string& hosterId) {
  if (result == 183) return "another host of family " + family + " with host id " + hosterId + " runs already";
  std::string folder, why;
  // The folder is looked up again only for the reason it gives; the path itself is not used. If
  // the look-up succeeds, or fails without a reason, the general sentence below is returned.
  if (plat::Runtime::UserSubFolder("ipcpump", folder, &why) != plat::kSuccess && !why.empty()) return why;
  return "its socket could not be made in the folder of control pumps";
}

// The host's reasons go to its log; a person at a shell reads on standard error
// in one line what went wrong and which log tells more. The exit code stays.
int Refuse(int code, const std::string& what) {
  // A parent process on a POSIX system sees only the low eight bits of an exit code. 666 is
  // therefore followed by "seen as 154" (666 - 512), and 333 by "seen as 77", while 100 fits and
  // adds nothing.
  const std::string seen = (code & 0xFF) == code ? std::string() : ", seen as " + std::to_string(code & 0xFF);
  // Taken before Finish writes the end banner, so the hint reflects what this run had logged up to
  // the failure.
  const std::string log = HosterLog::instance().whereToLook();
  HosterLog::tell(what + " (exit code " + std::to_string(code) + seen + "); " + log);
  return Finish(code);
}

}  // namespace

int ExecuteHosterAPICommand::execute(const CmdLineParser* parser) {
  // A null parser, a line without a one-shot command, and a start or stop without a plug-in name
  // all answer 100 before the hoster API is touched.
  if (!parser || !parser->isHosterCommand()) return 100;
  if ((parser->startPlugin() || parser->stopPlugin()) && parser->pluginName().empty()) return 100;
  // Start is tested first and wins if both options are given. It passes the user session but no
  // host id, whereas stop passes the host id but no session.
  if (parser->startPlugin())
    return KELHosterStartPlugin(parser->pointAppFamilyId(), parser->userSession(),
                                parser->pluginName().c_str());
  if (parser->stopPlugin())
    return KELHosterStopAndUnloadPlugin(parser->pointAppFamilyId(), parser->hosterId(),
                                        parser->pluginName().c_str());
  // Reached for a hoster command that is neither start nor stop.
  return KELHosterIsRunning(parser->pointAppFamilyId(), parser->hosterId(),
                            parser->userSession());
}

void InstallThreadCancelTrap() { gThreadCancelTrap = true; }

bool ThreadCancelTrapInstalled() { return gThreadCancelTrap.load(std::memory_order_relaxed); }

int HosterMain(const std::vector<std::string>& arguments) {
  if (AsksForHelp(arguments)) {
    CmdLineParser help;
    plat::output::Printf("%susage: %s\n", help.usage().c_str(), kUsageLine);
    return 0;
  }
  Win32Registry registry;
  uint32_t hook = 0;
  // The trap needs a successful read and a nonzero value; an absent value leaves it off. This runs
  // before parsing, so it applies to one-shot commands too.
  if (registry.getDWORDValue("SOFTWARE\\Norvane\\KEL\\DLLHoster", "HookEnabled", hook) && hook != 0)
    InstallThreadCancelTrap();
  CmdLineParser parser;
  // The result is only kept here: the log has to be open before a parse failure can be recorded.
  bool parsed = parser.parse(arguments);
  std::wstring logName = L"Hoster";
  // Family 300 logs as "Hoster_300". Family 100 and a line that could not be parsed use plain
  // "Hoster".
  if (parsed && parser.pointAppFamilyId() != 100)
    logName += L"_" + std::to_wstring(parser.pointAppFamilyId());
  // One-shot commands log without banners, so each short call does not add a start and an end
  // line.
  HosterLog::instance().open(logName.c_str(), !parser.isHosterCommand());
  HosterLog::instance().write(L"Hoster started with cmd line: %S", parser.commandLine().c_str());
  HostTrace::LoadConfiguration("KELDllHoster.cfg");
  if (!parsed) {
    HosterLog::instance().write(L"Cmd line parsing failed. Cmd line: %S", parser.commandLine().c_str());
    return Refuse(333, "cannot read the command line \"" + parser.commandLine() +
                           "\" (an option's value is missing, not a number or not closed by \"); usage: " +
                           kUsageLine);
  }
  // Binding needs the parsed family and has to precede the branches below, since the one-shot
  // commands call straight into the hoster API.
  if (int kind = BindLibraries(parser.pointAppFamilyId())) {
    HosterLog::instance().write(L"Delay loading failed!");
    return Refuse(kind, "cannot bind KELIPC and KELDLLHosterAPI (beside the program or from the "
                        "family's \"Delay loading\" registry path)");
  }
  // Both options end the run here, before a host application is built. Install wins if both are
  // given.
  if (parser.install() || parser.uninstall()) {
    std::string why;
    const int code = parser.install() ? HosterAppService::installService(parser.arguments(), "nvhoster", &why)
                                      : HosterAppService::unInstallService("nvhoster", &why);
    return code == 0 ? Finish(0) : Refuse(code, why);
  }
  if (parser.isHosterCommand()) {
    // execute makes the same check but answers 100 without a word; testing here first gives the
    // person a reason.
    if ((parser.startPlugin() || parser.stopPlugin()) && parser.pluginName().empty())
      return Refuse(100, "-startplugin and -stopplugin need -plugin:NAME");
    return Finish(ExecuteHosterAPICommand::execute(&parser));
  }
  // The plug-ins' running status is published in "Global\" objects: what
  // keeps them from being made fails every status call of this run, so it is
  // said once, here, in the log and to a person at a shell.
  std::string globalObjects;
  // Not fatal: the host goes on to start its plug-ins.
  if (plat::Runtime::CheckGlobalObjects(&globalObjects) != plat::kSuccess) {
    HosterLog::instance().write(L"Plugin status unavailable: %S", globalObjects.c_str());
    HosterLog::tell("plug-in status unavailable: " + globalObjects);
  }
  std::unique_ptr<HosterApp> app;
  if (parser.startAsService())
    app = std::make_unique<HosterAppService>(parser);
  else
    app = std::make_unique<HosterApp>(parser);
  if (!app->init(registry)) {
    HOST_TRACE(1, "App initialization failed. Return code 666\n");
    HosterLog::instance().write(L"Initialization failed!");
    const std::string family = std::to_string(parser.pointAppFamilyId());
    const std::string hosterId = std::to_string(parser.hosterId());
    // Plug-ins were prepared and the pump failed, or none was: each is said
    // only where it happened.
    const std::string pump = app->failedPump();
    const int pumpResult = app->failedPumpResult();
    // The pump's name and result were copied out above because the application is destroyed before
    // the message is built.
    app.reset();
    if (!pump.empty())
      return Refuse(666, "the control pump \"" + pump + "\" of family " + family + " could not start: " +
                             PumpFailure(pumpResult, family, hosterId));
    return Refuse(666, "no plug-in of family " + family +
                           " could be prepared (none registered under HKEY_LOCAL_MACHINE\\" +
                           "Software\\Norvane\\KEL\\DLLHoster\\" + family + "\\Plugins for host id " +
                           hosterId + ")");
  }
  const bool service = parser.startAsService();
  int code = app->run();
  // The application is destroyed while the log is still open, since Finish and Refuse end the log
  // afterwards.
  app.reset();
  // The code is read this way only for a service run; an -app run that ends with the same number
  // returns it through Finish.
  if (service && code == static_cast<int>(plat::kFailedServiceControllerConnect)) {
    // A mistyped "-ap" matches no known option, so it is named in the message.
    const std::string unknown = UnknownArguments(parser.arguments());
    return Refuse(code, "not started by the service manager: without -app the host runs only as "
                        "the service \"nvhoster\"" +
                            (unknown.empty() ? std::string() : "; no option: " + unknown) +
                            "; usage: " + kUsageLine);
  }
  return Finish(code);
}
