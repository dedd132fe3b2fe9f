// The server process of the two-process tests and the benchmark: the IPC
// server over the data layer, with a test double of the core.
//   loom_server_peer READY_FILE [@PACKAGE:NAME=TEXT ...]
// Binds the IPC library for family 100, creates the variables "@Test:…" below
// and any text variables named on the command line,
// answers custom data with two receivers, touches READY_FILE once the server
// runs, and ends when "@Test:quit" changes (or when its parent ends).
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <csignal>
#include <cstdio>

#include "TestControlCore.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/control/RemoteDataPeerServer.h"
#include "loom/varbank/IDataPeer.h"

extern "C" void KELIPCDelayLoadInitialize(void);

namespace {

class Quitter : public QObject {
  Q_OBJECT
 public slots:
  void OnQuit() { QCoreApplication::quit(); }
};

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!std::getenv("LOOM_SERVER_PEER_LOG")) {
    // No line is wanted: the debug lines are turned off where they are made,
    // as a host that does not keep them would, and the rest go nowhere.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler(Quiet);
  }
  QCoreApplication app(argc, argv);
  if (DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr) != 0) return 3;

  TestControlCore core;
  IDataPeer* peer = core.CreateDataPeer();
  const QList<QPair<const char*, QVariant>> variables = {
      {"@Test:int", 5},
      {"@Test:neg", -5},
      {"@Test:double", 3.5},
      {"@Test:string", QString::fromUtf8("caf\xc3\xa9 \"q\"\t\x01")},
      {"@Test:bool", true},
      {"@Test:null", QVariant()},
      {"@Test:list", QVariantList{1, "a"}},
      {"@Test:map", QVariantMap{{"k", "v"}, {"n", QVariantMap{{"x", 1}}}}},
      {"@Test:counter", QVariant()},
      {"@Test:watched", 0},
      {"@Test:quit", 0},
  };
  for (const auto& [name, value] : variables) {
    peer->Reference(VariableIdentifier(name));
    if (value.isValid()) peer->SetValue(VariableIdentifier(name), value);
  }
  for (int i = 2; i < argc; ++i) {
    const QString assignment = QString::fromUtf8(argv[i]);
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    if (eq <= 0) return 5;
    const VariableIdentifier id(assignment.left(eq));
    peer->Reference(id);
    peer->SetValue(id, assignment.mid(eq + 1));
  }
  Quitter quitter;
  peer->Subscribe(VariableIdentifier("@Test:quit"), &quitter, SLOT(OnQuit()));

  auto* server = new RemoteDataPeerServer(&core);
  QObject::connect(server, &RemoteDataPeerServer::CustomIpcDataReceived,
                   [](QVariantHash data, QString sender, QVariantList* results) {
                     results->append(QVariantMap{{"data", data}, {"sender", sender}});
                   });
  QObject::connect(server, &RemoteDataPeerServer::CustomIpcDataReceived,
                   [](QVariantHash, QString, QVariantList* results) { results->append("second"); });
  if (!server->Start()) return 4;
  int fd = ::open(argv[1], O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  int rc = app.exec();
  delete server;
  core.DeleteDataPeer(peer);
  return rc;
}

#include "LoomServerPeer.moc"
