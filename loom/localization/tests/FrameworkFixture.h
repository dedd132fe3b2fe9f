#pragma once
// A running control core for the localization tests: product configuration
// files in a folder of the test's own, the registry seeded with plat-reg, and
// the real plug-in manager and data layer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/control/ControlCore.h"
#include "loom/varbank/IDataPeer.h"

// Readable failures for Qt values.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QVariant& value, std::ostream* os) {
  *os << value.typeName() << ":" << QDebug::toString(value).toStdString();
}

namespace l10ntest {

inline QStringList& Messages() {
  static QStringList m;
  return m;
}

inline void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg) Messages() << text;
}

// Whether a warning or error holding every given text was logged.
inline bool Logged(const QStringList& parts) {
  for (const QString& m : Messages()) {
    bool all = true;
    for (const QString& p : parts) all = all && m.contains(p);
    if (all) return true;
  }
  return false;
}

inline const char kInstancePath[] = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\0";

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages().clear();
    qInstallMessageHandler(Capture);
    folder = QString::fromStdString(nvtest::MakeTempDir("conf"));
    std::string bin = NV_BIN_DIR;
    ImportRegistry("[HKEY_LOCAL_MACHINE\\" + QString::fromStdString(DelayLoadResolver::KeyPath(100)) + "]\n" +
                   "\"libKELIPC.so\"=\"" + QString::fromStdString(bin) + "/libKELIPC.so\"\n" +
                   "\"libLoomApi.so\"=\"" + QString::fromStdString(bin) + "/libLoomApi.so\"\n");
  }

  void TearDown() override {
    Stop();
    qInstallMessageHandler(nullptr);
  }

  // Seeds the registry as an installation would, through the plat-reg tool.
  void ImportRegistry(const QString& body) {
    QString file = folder + QString("/seed%1.reg").arg(seeds++);
    Write(file, "Windows Registry Editor Version 5.00\n\n" + body.toUtf8());
    ASSERT_EQ(nvtest::RunProgram(std::string(NV_BIN_DIR) + "/plat-reg", {"import", file.toStdString()}), 0);
  }

  static void Write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // One configuration file of a family; its entries are the group's body.
  void Configure(int family, const QString& entries) {
    QString file = folder + QString("/product%1.xml").arg(family);
    Write(file, QString("<productconfiguration version=\"1.00\" pointAppFamilyId=\"%1\"><group>%2</group>"
                        "</productconfiguration>")
                    .arg(family)
                    .arg(entries)
                    .toUtf8());
    ImportRegistry(QString("[%1\\ConfigurationFiles]\n\"product%2\"=\"%3\"\n")
                       .arg(kInstancePath)
                       .arg(family)
                       .arg(file));
  }

  void Start() {
    core = std::make_unique<ControlCore>(StartupSettings(kInstancePath), argc, argv, nullptr,
                                         QHash<int, ProductConfiguration*>(), nullptr, nullptr);
    core->Initialize();
    manager = core->GetPlugInManager();
    peer = core->CreateDataPeer();
  }

  void Stop() {
    if (!core) return;
    if (peer) core->DeleteDataPeer(peer);
    peer = nullptr;
    core->Uninitialize();
    core.reset();
  }

  // Runs the core's event loop until the condition holds.
  static bool Until(const std::function<bool()>& done) {
    return nvtest::WaitFor([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return done();
    });
  }

  QVariant Get(const QString& identifier) { return peer->GetValue(VariableIdentifier(identifier)); }

  QString folder;
  int seeds = 0;
  int argc = 1;
  char name[16] = "l10n_test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<ControlCore> core;
  IPlugInManager* manager = nullptr;
  IDataPeer* peer = nullptr;
};

}  // namespace l10ntest
