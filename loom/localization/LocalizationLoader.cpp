/*
 * Loads the configured string files into shared variables and remembers in a record which ones it
 * wrote. A reload sets the old record aside, runs the files through LoadFile and
 * LoadStringsFromDevice into a fresh one, and then lets go of the old variables. Peer ownership
 * and references have to stay paired along this path, as they decide which variables survive.
 */
#include "loom/localization/LocalizationLoader.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

#include "loom/control/IPlugIn.h"
#include "loom/localization/ConfigurationHelper.h"
#include "loom/localization/StringLoader.h"
#include "loom/varbank/IDataPeer.h"

LocalizationLoader::LocalizationLoader(IPlugInManager* m, QObject* parent)
    : QObject(parent),
      manager(m),
      peer(m ? m->CreateDataPeer() : nullptr),
      stringConstructor(peer),
      updatedId("updated", "Localization\\MetaData\\Localization") {
  configurationHelper = std::make_unique<ConfigurationHelper>(peer, this, "1UpdateConfiguration()");
  // Held for the loader's life, so that readers can count the loads.
  if (peer) peer->Reference(updatedId);
}

// The peer is used to give up the variables and by the helper, so it is deleted last.
LocalizationLoader::~LocalizationLoader() {
  stringConstructor.Clear();
  if (peer) {
    peer->Dereference(updatedId);
    peer->ReleaseOwnership(VariableIdentifiers(loaded.identifiers.values()));
  }
  configurationHelper.reset();
  if (manager && peer) manager->DeleteDataPeer(peer);
}

void LocalizationLoader::UpdateConfiguration() {
  qDebug() << "LocalizationLoader::UpdateConfiguration";
  // If the old load wrote A and B and the new files define A and C, A is written again while the
  // old references hold it. B has no new owner and loses its last hold from here when the
  // references are dropped.
  Record old = loaded;
  loaded = Record();
  VariableIdentifiers oldIds(old.identifiers.values());
  // Kept alive while the new load writes them again.
  if (peer) {
    // The reference must come before the release: the other way round, a variable nobody else
    // holds could vanish between the two calls.
    peer->Reference(oldIds);
    peer->ReleaseOwnership(oldIds);
  }
  stringConstructor.Clear();
  configurationHelper->UnsubscribeAll();
  QHash<int, QStringList> files = configurationHelper->SelectEntries(manager, "localization", true);
  for (auto it = files.cbegin(); it != files.cend(); ++it)
    for (const QString& file : it.value()) LoadFile(file);
  if (peer) {
    // What no file defines any more goes now, unless someone else holds it.
    peer->Dereference(oldIds);
    // Raised after the load is complete, so whoever watches the counter finds the new texts in
    // place.
    peer->IncreaseValue(updatedId, NoChangeValueFlags);
  }
  qDebug() << "LocalizationLoader::UpdateConfiguration completed";
}

// False means the file could not be opened or read without errors. UpdateConfiguration ignores the
// result, so one bad file does not keep the others from loading.
bool LocalizationLoader::LoadFile(const QString& fileName) {
  qDebug().noquote() << "LocalizationLoader::LoadFile filename='" + fileName + "'";
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    qWarning().noquote() << "LocalizationLoader::LoadFile unable to open " + fileName + ": " + file.errorString();
    return false;
  }
  bool ok = LoadStringsFromDevice(&file, fileName);
  file.close();
  qDebug().noquote() << "LocalizationLoader::LoadFile completed, succeeded=" << ok;
  return ok;
}

namespace {

void ReportReaderError(const QXmlStreamReader& reader, const QString& sourceName) {
  qCritical().noquote() << "Error [" + QString::number(int(reader.error())) +
                               "] when reading strings from xml file '" + sourceName + "'.\n\"" +
                               reader.errorString() + "\" line: " + QString::number(reader.lineNumber()) + "\n";
}

}  // namespace

bool LocalizationLoader::LoadStringsFromDevice(QIODevice* device, const QString& sourceName) {
  qDebug().noquote() << "LocalizationLoader::LoadStringsFromDevice, sourceName=" << sourceName;
  QXmlStreamReader reader(device);
  StringLoader strings(&reader);
  QString version;
  // Without a valid header nothing of the file is stored.
  if (!strings.ReadHeader(version)) return false;
  bool errors = false;
  VariableIdentifier identifier;
  QVariant value;
  while (strings.ReadEntry(identifier, value)) {
    if (reader.hasError()) {
      ReportReaderError(reader, sourceName);
      errors = true;
    }
    // The first definition wins, across all files of this load.
    if (loaded.identifiers.contains(identifier)) continue;
    if (peer) {
      peer->TakeOwnership(identifier);
      stringConstructor.ProcessValue(identifier, value);
      peer->SetValue(identifier, value, NotifySelf);
    }
    // Recorded even without a peer, so that duplicates are recognised in the same way. A skipped
    // duplicate does not appear under its own file.
    loaded.bySource.insert(sourceName, identifier);
    loaded.identifiers.insert(identifier);
  }
  // Catches an error that made ReadEntry end the loop, unless one was already reported inside it.
  if (!errors && reader.hasError()) {
    ReportReaderError(reader, sourceName);
    errors = true;
  }
  qDebug().noquote() << QString("LocalizationLoader::LoadStringsFromDevice completed, errors='%1'")
                            .arg(errors ? "true" : "false");
  return !errors;
}
