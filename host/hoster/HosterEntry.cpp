#include "host/hoster/HosterEntry.h"

#include <atomic>
#include <memory>

#include "foundation/delayload/DelayLoadResolver.h"
#include "host/hoster/CmdLineParser.h"
#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterApp.h"
#include "host/hoster/HosterAppService.h"
#include "host/hoster/HosterLog.h"
#include "host/hoster/Win32Registry.h"

#include "foundation/hosterapi/KELDLLHosterAPI.h"
#include "foundation/kelipc/KELIPC.h"

namespace {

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

std::atomic<bool> gThreadCancelTrap{false};

int Finish(int code) {
  gRestartOnCrash = false;
  HosterLog::instance().end();
  return code;
}

}  // namespace

int ExecuteHosterAPICommand::execute(const CmdLineParser* parser) {
  if (!parser || !parser->isHosterCommand()) return 100;
  if ((parser->startPlugin() || parser->stopPlugin()) && parser->pluginName().empty()) return 100;
  if (parser->startPlugin())
    return KELHosterStartPlugin(parser->pointAppFamilyId(), parser->userSession(),
                                parser->pluginName().c_str());
  if (parser->stopPlugin())
    return KELHosterStopAndUnloadPlugin(parser->pointAppFamilyId(), parser->hosterId(),
                                        parser->pluginName().c_str());
  return KELHosterIsRunning(parser->pointAppFamilyId(), parser->hosterId(),
                            parser->userSession());
}

void InstallThreadCancelTrap() { gThreadCancelTrap = true; }

bool ThreadCancelTrapInstalled() { return gThreadCancelTrap.load(std::memory_order_relaxed); }

int HosterMain(const std::vector<std::string>& arguments) {
  Win32Registry registry;
  uint32_t hook = 0;
  if (registry.getDWORDValue("SOFTWARE\\Norvane\\KEL\\DLLHoster", "HookEnabled", hook) && hook != 0)
    InstallThreadCancelTrap();
  CmdLineParser parser;
  bool parsed = parser.parse(arguments);
  std::wstring logName = L"Hoster";
  if (parsed && parser.pointAppFamilyId() != 100)
    logName += L"_" + std::to_wstring(parser.pointAppFamilyId());
  HosterLog::instance().open(logName.c_str(), !parser.isHosterCommand());
  HosterLog::instance().write(L"Hoster started with cmd line: %S", parser.commandLine().c_str());
  HostTrace::LoadConfiguration("KELDllHoster.cfg");
  if (!parsed) {
    HosterLog::instance().write(L"Cmd line parsing failed. Cmd line: %S", parser.commandLine().c_str());
    return Finish(333);
  }
  if (int kind = BindLibraries(parser.pointAppFamilyId())) {
    HosterLog::instance().write(L"Delay loading failed!");
    return Finish(kind);
  }
  if (parser.install()) return Finish(HosterAppService::installService(parser.arguments(), "nvhoster"));
  if (parser.uninstall()) return Finish(HosterAppService::unInstallService("nvhoster"));
  if (parser.isHosterCommand()) return Finish(ExecuteHosterAPICommand::execute(&parser));
  std::unique_ptr<HosterApp> app;
  if (parser.startAsService())
    app = std::make_unique<HosterAppService>(parser);
  else
    app = std::make_unique<HosterApp>(parser);
  if (!app->init(registry)) {
    HOST_TRACE(1, "App initialization failed. Return code 666\n");
    HosterLog::instance().write(L"Initialization failed!");
    app.reset();
    return Finish(666);
  }
  int code = app->run();
  app.reset();
  return Finish(code);
}
