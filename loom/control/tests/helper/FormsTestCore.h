/*
 * Feeds dialog code with configurations that a test supplies as XML text. AddConfiguration writes
 * the text to a file, has ConfigurationReader load it with this object as the configuration
 * manager, and rebuilds the merged configuration from the families held here. The interpreter
 * works on the core's own peer, and tests create further peers through the same factory. The
 * dialog manager comes from outside and has to be set before it is initialized.
 */
#pragma once
// A control core for the form tests: product configurations read from XML
// written into a temporary folder, a real interpreter and data peers, and
// the dialog manager the test makes.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "loom/control/IControlCore.h"
#include "loom/control/ProductConfiguration.h"
#include "loom/declarations/Interpreter.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/IDataPeerFactory.h"

// QObject has to stay the first base, as moc requires it for a class with several bases.
class FormsTestCore : public QObject, public IControlCore, public IConfigurationManager {
  Q_OBJECT
 public:
  // The peer is made first because the interpreter is constructed with it.
  FormsTestCore() {
    peer = CreateDataPeer();
    interpreter = new blueprinter::Interpreter(peer, nullptr, nullptr, nullptr);
  }
  // Takes things down in reverse: the interpreter before the peer it was given, and the merged
  // configuration emptied while the families it was merged from still exist.
  ~FormsTestCore() override {
    delete interpreter;
    DeleteDataPeer(peer);
    full.Clear();
    qDeleteAll(families);
  }

  // One configuration file per call; the full configuration is merged anew.
  bool AddConfiguration(int family, const QString& groupXml) {
    // The counter gives each call a file of its own, product1.xml and then product2.xml, so a
    // later call does not overwrite an earlier file.
    const QString file = dir.path() + QStringLiteral("/product%1.xml").arg(++files);
    QFile xml(file);
    if (!xml.open(QIODevice::WriteOnly)) return false;
    // The family is filled in before the group text, so percent signs inside the group text are
    // not taken for place markers. The group text goes in unescaped and must be well-formed XML
    // itself.
    xml.write(QStringLiteral("<productconfiguration version=\"1.00\" pointAppFamilyId=\"%1\"><group>%2</group>"
                             "</productconfiguration>")
                  .arg(family)
                  .arg(groupXml)
                  .toUtf8());
    // Closed before loading, so that the whole text is on disk when the reader opens the file.
    xml.close();
    bool ok = false;
    ConfigurationReader::LoadFromFile(this, file, &ok);
    Merge();
    return ok;
  }
  // Empties the family objects but keeps them in the table, so pointers handed out earlier stay
  // valid.
  void ClearConfigurations() {
    for (ProductConfiguration* c : std::as_const(families)) c->Clear();
    full.Clear();
  }
  // Starts from an empty result, so calling it again does not add a family twice. QHash has no
  // fixed order, so the families are merged in no particular sequence.
  void Merge() {
    full.Clear();
    for (ProductConfiguration* c : std::as_const(families)) full.Merge(c);
  }

  QString GetApplicationPath() override { return dir.path(); }
  QSet<QString> GetUiPaths() override { return {}; }
  QSet<QString> GetDataPaths() override { return {}; }
  QSet<QString> GetToolPaths() override { return {}; }
  IDialogManager* GetDialogManager() override { return dialogManager; }
  IPlugInManager* GetPlugInManager() override { return nullptr; }
  IToolManager* GetToolManager() override { return nullptr; }
  blueprinter::IInterpreter* GetInterpreter() override { return interpreter; }
  IDataPeer* CreateDataPeer() override { return LOOM_DataPeerFactory(false).CreateDataPeer(); }
  void DeleteDataPeer(IDataPeer* p) override { LOOM_DataPeerFactory(false).DeleteDataPeer(p); }
  // Answers null for an unknown family, where AccessConfiguration would create it.
  ProductConfiguration* GetConfiguration(const int& family) override { return families.value(family); }
  ProductConfiguration* GetFullConfiguration() override { return &full; }
  QMutex* GetMutex() override { return &mutex; }
  QString GetConfigurationFilesKey() override { return {}; }
  int GetChannelId() override { return channelId; }
  int GetDelayLoadFamilyId() override { return 100; }
  ProductConfiguration* AccessConfiguration(int family) override {
    if (!families.contains(family)) families.insert(family, new ProductConfiguration);
    return families.value(family);
  }

  int trims = 0;
  // Borrowed from the test, which owns and deletes it.
  IDialogManager* dialogManager = nullptr;
  IDataPeer* peer = nullptr;
  int channelId = 0;  // the IPC server's channel, when a test runs one
  QTemporaryDir dir;

 public slots:
  void OptimizeProcessWorkingSet() { ++trims; }

 private:
  blueprinter::Interpreter* interpreter = nullptr;
  QHash<int, ProductConfiguration*> families;
  ProductConfiguration full;
  QMutex mutex;
  int files = 0;
};
