#pragma once
// The host program's entry: the command line, the log, the foundation
// libraries, then the one-shot commands, the service's installation or the
// host application. Its result is the process exit code.
#include <string>
#include <vector>

int HosterMain(const std::vector<std::string>& arguments);

class CmdLineParser;

// The one-shot commands: start or stop a plug-in of a running host, or ask
// whether a host runs. Its result is the process exit code.
class ExecuteHosterAPICommand {
 public:
  static int execute(const CmdLineParser* parser);
};

// The diagnostic trap of "HookEnabled": every thread cancel in the host
// becomes a breakpoint, which the crash handling dumps.
void InstallThreadCancelTrap();
bool ThreadCancelTrapInstalled();
