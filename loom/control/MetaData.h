/*
 * Turns load and unload events of plug-ins, tools and widget collections into published states.
 * Each slot passes its family, file and a fixed kind to SetState or Remove, and both end by
 * refreshing the family's summary. The table they share has no lock, so the slots must not run on
 * two threads at once.
 */
#pragma once
// Publishes the life of every loaded component as shared variables under
// "LOOM\MetaData", per component and per product family.
#include <QObject>
#include <QString>
#include <QVariantHash>

class IControlCore;
class IDataPeer;

class MetaData : public QObject {
  Q_OBJECT
 public:
  explicit MetaData(IControlCore* core);
  ~MetaData() override;

 public slots:
  void PlugIn_Initializing(int family, const QString& fileName) { SetState(family, "plugin", fileName, "Initializing"); }
  void PlugIn_Available(int family, const QString& fileName) { SetState(family, "plugin", fileName, "Available"); }
  void PlugIn_Unloading(int family, const QString& fileName) { SetState(family, "plugin", fileName, "Unloading"); }
  // Unloaded is not stored as a state: the component's variable is emptied and its table entry
  // dropped.
  void PlugIn_Unloaded(int family, const QString& fileName) { Remove(family, "plugin", fileName); }
  void Tool_Initializing(int family, const QString& fileName) { SetState(family, "tool", fileName, "Initializing"); }
  void Tool_Available(int family, const QString& fileName) { SetState(family, "tool", fileName, "Available"); }
  void Tool_Unloading(int family, const QString& fileName) { SetState(family, "tool", fileName, "Unloading"); }
  void Tool_Unloaded(int family, const QString& fileName) { Remove(family, "tool", fileName); }
  void WidgetCollection_Initializing(int family, const QString& fileName) { SetState(family, "widgets", fileName, "Initializing"); }
  void WidgetCollection_Available(int family, const QString& fileName) { SetState(family, "widgets", fileName, "Available"); }
  void WidgetCollection_Unloading(int family, const QString& fileName) { SetState(family, "widgets", fileName, "Unloading"); }
  void WidgetCollection_Unloaded(int family, const QString& fileName) { Remove(family, "widgets", fileName); }

 private:
  void SetState(int family, const QString& kind, const QString& fileName, const QString& state);
  void Remove(int family, const QString& kind, const QString& fileName);
  void RefreshFamily(int family);

  IControlCore* core;
  // Created through the core and handed back to it in the destructor, so the core must outlive
  // this object; null is tolerated.
  IDataPeer* peer;
  // Maps the family number as text to a hash from file name, as passed in, to state.
  QHash<QString, QVariant> components;
};
