#pragma once
// A booted agent whose service is the gateway double over loopback HTTPS,
// shared by the tests of the service client and of the remote vault; and the
// capture of the agent's log lines.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "GatewayDouble.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/commands/C_KWNet.h"
#include "agent/commands/C_KWServer.h"
#include "agent/foundation/KWLog.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/GateUrlTable.h"
#include "test/support/TestSupport.h"

namespace nvtest {

// Every log line of the agent while it lives.
struct LogCapture {
  std::mutex mutex;
  QStringList lines;
  LogCapture() {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& text) {
      std::lock_guard<std::mutex> lock(mutex);
      lines << text;
    });
  }
  ~LogCapture() { KWSetLogSink({}); }
  QString All() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.join('\n');
  }
};

inline QString AgentInstallDir() { return QString::fromStdString(PlatRoot()) + "/install/"; }

class GatewayAgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca = new TestCa(QDir::tempPath().toStdString() + "/nvtest-gw-" + std::to_string(getpid()));
    ca->Issue("gateway", "IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    QDir(QString::fromStdString(ca->Folder())).removeRecursively();
    delete ca;
    ca = nullptr;
  }
  void TearDown() override { gateway.reset(); }

  // Boots the agent with these options, trusting the test CA; the service is
  // reachable (the ping answers "1", the busy state logs in again) and its gate
  // URLs lead to a fresh gateway double. The login state starts anew with the
  // given session ticket.
  void BootAgainstGateway(const std::string& options, const QString& ticket) {
    const QString install = AgentInstallDir();
    QDir().mkpath(install);
    QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", install + "CoreConf.ini");
    QFile::copy(QString::fromStdString(ca->CaFile()), install + "cacert.pem");
    WriteFile((install + "options.txt").toStdString(), options);
    BootstrapAppCenter(11, 7, install);
    centre = TheAppCenter();
    ASSERT_NE(centre, nullptr);
    centre->GetConnectionState()->SetProbes(
        [](QString& reply) {
          reply = "1";
          return 0;
        },
        [] { return C_KWServer().Login(nullptr); });
    C_KWNet::SetVerifyPeer(true);
    C_KWServer::ResetLoginState();
    C_KWServer::SetSessionTicket(ticket);
    gateway = std::make_unique<GatewayDouble>(ca->Cert("gateway"), ca->Key("gateway"));
    gateway->Start();
    GateUrlTable table(QString::fromStdString(gateway->BaseUrl()));
    centre->SetGateUrls(&table);
  }

  inline static TestCa* ca = nullptr;
  C_KWAppCenter* centre = nullptr;
  std::unique_ptr<GatewayDouble> gateway;
};

}  // namespace nvtest
