/*
 * Keeps a table of component states per family and mirrors it into variables through a data peer.
 * A change writes the component's own variable, then the table, and finally the family's state and
 * file list, rebuilt from that table. Without a peer the table is still kept, but nothing is
 * published.
 */
#include "loom/control/MetaData.h"

#include <QFileInfo>

#include "loom/control/IControlCore.h"
#include "loom/types/VariableIdentifier.h"
#include "loom/varbank/IDataPeer.h"

namespace {

// The last path segment names the variable, with dots turned into underscores: bin\Foo.dll gives
// Foo_dll. A name without a slash is kept whole, since lastIndexOf then returns -1.
VariableIdentifier ComponentId(int family, const QString& kind, const QString& fileName) {
  QString name = fileName;
  name.replace('\\', '/');
  name = name.mid(name.lastIndexOf('/') + 1).replace('.', '_');
  return VariableIdentifier(name, QString("LOOM\\MetaData\\%1\\%2").arg(family).arg(kind));
}

VariableIdentifier FamilyId(int family, const QString& name) {
  return VariableIdentifier(name, QString("LOOM\\MetaData\\%1").arg(family));
}

}  // namespace

MetaData::MetaData(IControlCore* c) : core(c), peer(c->CreateDataPeer()) {}

MetaData::~MetaData() {
  if (peer) core->DeleteDataPeer(peer);
}

void MetaData::SetState(int family, const QString& kind, const QString& fileName,
                        const QString& state) {
  if (peer) {
    VariableIdentifier id = ComponentId(family, kind, fileName);
    peer->TakeOwnership(id);
    peer->SetValue(id, state);
  }
  QString key = QString::number(family);
  QVariantHash entry = components.value(key).toHash();
  entry.insert(fileName, state);
  // toHash gave a copy, so the changed entry has to be put back.
  components.insert(key, entry);
  RefreshFamily(family);
}

void MetaData::Remove(int family, const QString& kind, const QString& fileName) {
  if (peer) {
    VariableIdentifier id = ComponentId(family, kind, fileName);
    peer->SetValue(id, QVariant());
    peer->ReleaseOwnership(id);
  }
  QString key = QString::number(family);
  if (components.contains(key)) {
    QVariantHash entry = components.value(key).toHash();
    entry.remove(fileName);
    // An empty family must leave the table, because RefreshFamily clears the family's variables
    // only when its key is missing.
    if (entry.isEmpty())
      components.remove(key);
    else
      components.insert(key, entry);
  }
  RefreshFamily(family);
}

void MetaData::RefreshFamily(int family) {
  if (!peer) return;
  VariableIdentifier state = FamilyId(family, "state");
  VariableIdentifier files = FamilyId(family, "files");
  QString key = QString::number(family);
  if (!components.contains(key)) {
    peer->SetValue(state, QVariant());
    peer->SetValue(files, QVariant());
    peer->ReleaseOwnership(state);
    peer->ReleaseOwnership(files);
    return;
  }
  QVariantHash entry = components.value(key).toHash();
  QStringList paths;
  QString summary;
  bool first = true;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    paths << it.key();
    QString s = it.value().toString();
    // A component in transition decides for the family: Available, Unloading, Available gives
    // Unloading. With several in transition, the last in hash order wins.
    if (first || s == "Initializing" || s == "Unloading") summary = s;
    first = false;
  }
  // Hash order is arbitrary; sorting keeps the published list steady.
  paths.sort(Qt::CaseSensitive);
  peer->TakeOwnership(state);
  peer->TakeOwnership(files);
  peer->SetValue(state, summary);
  peer->SetValue(files, paths);
}
