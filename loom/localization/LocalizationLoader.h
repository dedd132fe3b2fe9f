#pragma once
// Turns the configured localization files into shared variables, one per
// string, list and map, and reloads them all on a configuration update or when
// a variable used in a file path changes.
#include <QMultiMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

#include "loom/localization/StringConstructor.h"
#include "loom/types/VariableIdentifier.h"

class ConfigurationHelper;
class IDataPeer;
class IPlugInManager;
class QIODevice;

class LocalizationLoader : public QObject {
  Q_OBJECT
 public:
  LocalizationLoader(IPlugInManager* manager, QObject* parent);
  ~LocalizationLoader() override;

  bool LoadFile(const QString& fileName);
  bool LoadStringsFromDevice(QIODevice* device, const QString& sourceName);

 public slots:
  void UpdateConfiguration();

 private:
  // The record of the current load: which file wrote each variable.
  struct Record {
    QMultiMap<QString, VariableIdentifier> bySource;
    QSet<VariableIdentifier> identifiers;
  };

  IPlugInManager* manager;
  IDataPeer* peer;
  std::unique_ptr<ConfigurationHelper> configurationHelper;
  Record loaded;
  StringConstructor stringConstructor;
  VariableIdentifier updatedId;
};
