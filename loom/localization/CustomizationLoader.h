#pragma once
// Assembles each product family's style sheet from the configured sheet files,
// fills in its style constants and publishes sheets and constants. Family 100,
// the framework itself, is the common base of every other family.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "loom/types/VariableIdentifier.h"

class ConfigurationHelper;
class IDataPeer;
class IPlugInManager;
class StyleConstants;

class CustomizationLoader : public QObject {
  Q_OBJECT
 public:
  CustomizationLoader(IPlugInManager* manager, QObject* parent);
  ~CustomizationLoader() override;

  QString GetDumpDirectory() const { return dumpDirectory; }

 public slots:
  void UpdateConfiguration();

 private:
  void BuildStyleSheets();
  void ApplyStyleConstants();
  void ProcessFamily(int family, const StyleConstants& constants);
  void PublishStyleSheet(const QString& sheet, int family);
  void PublishStyleSheets();
  void DumpStyleSheet(const QString& sheet, int family);

  IPlugInManager* manager;
  IDataPeer* peer;
  std::unique_ptr<ConfigurationHelper> configurationHelper;
  VariableIdentifier updatedId;
  QString dumpDirectory;
  // Of the rebuild under way.
  QHash<int, QStringList> sheetFiles;
  QHash<int, QString> sheets;
  QHash<QString, QVariant> published;
};
