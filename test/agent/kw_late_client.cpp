// A backup client that comes late: it waits DELAY_MS, then opens the server end
// of the agent's link, as a slow client (or one whose first listener was
// refused) does. It appends what happens to REPORT, one line each:
//   "listening", "state N" for each state of its link, "linked" once the agent
//   answered 15001, then "pong" or "no answer" for each "ping" line read on
//   standard input; "stop" sends 15000. It ends when standard input ends.
// Usage: kw_late_client DELAY_MS LINK REPORT
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/VersionTag.h"
#include "test/agent/CommandInbox.h"

namespace {

std::string g_report;
std::mutex g_reportMutex;

void Report(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_reportMutex);
  if (FILE* f = std::fopen(g_report.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

class Link : public C_KWConnectToSwitch {
 public:
  using C_KWConnectToSwitch::C_KWConnectToSwitch;
  void ConnectionEvent(int state) override {
    Report("state " + std::to_string(state));
    C_KWConnectToSwitch::ConnectionEvent(state);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 4) {
    std::fprintf(stderr, "usage: kw_late_client DELAY_MS LINK REPORT\n");
    return 2;
  }
  g_report = argv[3];
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[1])));
  VersionTag::SetDefault(11, 0);
  C_KWCommandSwitch commands;
  KWSetCommandSwitch(&commands);
  CommandInbox inbox;
  commands.AddReceiver(&inbox, 2);
  commands.RegisterCommandID(15002u, &inbox);
  C_KWConnectPipe pipe;
  Link link(&pipe);
  C_KWConnectConfigPipe config(&link, C_KWConnectConfigPipe::ROLE_SERVER, QString::fromUtf8(argv[2]));
  pipe.Init(&config);
  commands.AddConnect(&pipe);
  pipe.Connect();
  Report("listening");

  // Sends 15001 and waits for its answer; answers to earlier tries are passed over.
  auto alive = [&](uint64_t sender, std::chrono::milliseconds wait) {
    C_KWCommand message(15001);
    message.SetSenderID(sender);
    commands.Send(&message);
    auto reply = inbox.Next(wait);
    while (reply && reply->GetSenderID() != sender) reply = inbox.Next(wait);
    return reply != nullptr;
  };
  // The agent's end becomes ready on our next id list, which goes out when an
  // id is registered here once our end is ready.
  for (int i = 0; i < 1200 && pipe.GetState() != KW_CONNECT_READY; ++i) std::this_thread::sleep_for(100ms);
  commands.RegisterCommandID(14999u, &inbox);
  bool linked = false;
  for (uint64_t i = 1; i <= 120 && !linked; ++i) linked = alive(i, 500ms);
  Report(linked ? "linked" : "never linked");

  uint64_t sender = 1000;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "ping") {
      Report(alive(++sender, 30s) ? "pong" : "no answer");
    } else if (line == "stop") {
      C_KWCommand stop(15000);
      commands.Send(&stop);
      Report("stopped");
    }
  }
  commands.RemoveReceiver(&inbox);
  commands.RemoveConnect(&pipe);
  pipe.Shut();
  KWSetCommandSwitch(nullptr);
  return 0;
}
