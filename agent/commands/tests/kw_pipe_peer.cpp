// The far end of a pipe link in tests: a process of its own with a command switch,
// one link in the role given, and a receiver that answers 15001 with 15002 and
// ends on 15000. It appends what it sees to a report file:
//   "state N" for each link state, "first ID:id,id,..." for the first block.
// With --late, before it answers a command other than 15001 it sends the
// answer to the one before again, late, saying true (the echo stays in the
// command's own answer).
// Usage: kw_pipe_peer client|server LINK REPORT [--ignore-stop] [--late] [id...]
// (printed with --help, and on standard error for arguments it cannot use;
// help it cannot write is said, with why, and ends it with 2)
//
// Copied into an installation folder as the mail agent's program, it is started
// with the one argument WAIT_FOR_COMMAND; it then reads its arguments, one a
// line, from "kw_agent_standin.args" in its working folder and reports
// "started NAME" with the name it was started as.
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/VersionTag.h"
#include "platform/StandardOutput.h"

namespace {

std::atomic<bool> g_quit{false};
bool g_ignoreStop = false;
bool g_late = false;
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
  void Receive(const uint8_t* bytes, uint32_t length) override {
    if (!m_first.exchange(true)) {
      C_KWCommand message(bytes, length);
      std::string line = "first " + std::to_string(message.GetCommandID()) + ":";
      uint32_t id;
      for (uint32_t i = 0; message.GetULong32(i, id); ++i) line += std::to_string(id) + ",";
      Report(line);
    }
    C_KWConnectToSwitch::Receive(bytes, length);
  }
  void ConnectionEvent(int state) override {
    Report("state " + std::to_string(state));
    C_KWConnectToSwitch::ConnectionEvent(state);
    // Once ready, one more id list tells the other end that this one is set up:
    // a connecting end waits for it before it routes anything here.
    if (state == 0) {
      C_KWCommand list(10066);
      m_connect->Send(list.GetBuffer(), list.GetLength());
    }
  }

 private:
  std::atomic<bool> m_first{false};
};

class Answerer : public I_KWCommandReceive {
 public:
  bool Receive(const I_KWCommand* message) override {
    if (message->GetCommandID() == 15000) {
      Report("stop");
      if (!g_ignoreStop) g_quit = true;
      return true;
    }
    C_KWCommand answer(message->GetCommandID() + 1);
    answer.SetSenderID(message->GetSenderID());
    QString text;
    if (message->GetString(0, text)) answer.AddString(text);
    if (g_late && message->GetCommandID() != 15001) {
      if (m_previous) KWGetCommandSwitch()->Send(m_previous.get());
      m_previous = std::make_unique<C_KWCommand>(message->GetCommandID() + 1);
      m_previous->SetSenderID(message->GetSenderID());
      m_previous->AddBool(true);
    }
    KWGetCommandSwitch()->Send(&answer);
    return true;
  }

 private:
  std::unique_ptr<C_KWCommand> m_previous;
};

constexpr char kUsage[] = "usage: kw_pipe_peer client|server LINK REPORT [--ignore-stop] [--late] [ID...]\n";

int Run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    plat::output::Write(kUsage);
    return 0;
  }
  std::vector<std::string> standIn;
  std::vector<char*> standInArgv;
  if (argc == 2 && std::strcmp(argv[1], "WAIT_FOR_COMMAND") == 0) {
    standIn.push_back(argv[0]);
    std::ifstream args("kw_agent_standin.args");
    for (std::string line; std::getline(args, line);) standIn.push_back(line);
    for (auto& a : standIn) standInArgv.push_back(a.data());
    argc = static_cast<int>(standInArgv.size());
    argv = standInArgv.data();
  }
  // A person trying it by hand reads what it takes; the code stays 2.
  if (argc < 4 || (std::strcmp(argv[1], "client") != 0 && std::strcmp(argv[1], "server") != 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  bool client = std::strcmp(argv[1], "client") == 0;
  QString linkName = QString::fromUtf8(argv[2]);
  g_report = argv[3];
  std::vector<uint32_t> ids;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-stop") == 0) {
      g_ignoreStop = true;
    } else if (std::strcmp(argv[i], "--late") == 0) {
      g_late = true;
    } else {
      ids.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  std::signal(SIGTERM, [](int) { g_quit = true; });
  if (!standIn.empty()) {
    const char* slash = std::strrchr(argv[0], '/');
    Report(std::string("started ") + (slash ? slash + 1 : argv[0]));
  }
  // A peer whose parent is gone has nobody left to talk to.
  const pid_t parent = ::getppid();
  C_KWConnectToSwitch::SetRetryDelays(100, 300);
  VersionTag::SetDefault(11, 0);
  if (std::getenv("KW_PIPE_PEER_LOG")) {
    KWSetLogSink([](int, uint32_t, uint32_t, const QString& text) { Report("log " + text.toStdString()); });
  }

  auto* commandSwitch = new C_KWCommandSwitch();
  KWSetCommandSwitch(commandSwitch);
  Answerer answerer;
  commandSwitch->AddReceiver(&answerer, 2);
  for (uint32_t id : ids) commandSwitch->RegisterCommandID(id, &answerer);

  auto* pipe = new C_KWConnectPipe();
  auto* link = new Link(pipe);
  C_KWConnectConfigPipe config(link, client ? 1 : 0, linkName);
  pipe->Init(&config);
  commandSwitch->AddConnect(pipe);
  pipe->Connect();

  while (!g_quit.load() && ::getppid() == parent)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Report("quit");
  commandSwitch->RemoveReceiver(&answerer);
  commandSwitch->RemoveConnect(pipe);
  pipe->Shut();
  delete pipe;
  delete link;
  KWSetCommandSwitch(nullptr);
  delete commandSwitch;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("kw_pipe_peer", Run(argc, argv), 2); }
