#pragma once
// The localization plug-in: publishes the language, the localized texts, the
// value formatters and each product family's style sheet and constants as
// shared variables for the framework's dialogs.
#include <QObject>
#include <QString>
#include <QVariant>

#include "loom/control/IPlugIn.h"
#include "loom/types/VariableIdentifier.h"

class CustomizationLoader;
class FormatterFactory;
class IDataPeer;
class LocalizationLoader;

class Localization : public QObject, public IPlugIn {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID LOOM_IPLUGIN_IID)
  Q_INTERFACES(IPlugIn)
 public:
  Localization();
  ~Localization() override;

  bool Initialize(IPlugInManager* manager) override;
  // Stored for the user; loaders take it up at their next reload.
  virtual void SetLanguage(const QString& language);
  virtual QString GetLanguage();

 public slots:
  void SetLanguage(VariableIdentifier identifier, QVariant value);

 private:
  QString SettingsPath();
  QString PerUserSettingsPath();

  IPlugInManager* manager = nullptr;
  IDataPeer* peer = nullptr;
  VariableIdentifier languageId;
  VariableIdentifier settingsPathId;
  FormatterFactory* formatterFactory = nullptr;
  LocalizationLoader* localizationLoader = nullptr;
  CustomizationLoader* customizationLoader = nullptr;
};
