/*
 * Brings the localization services up in a fixed order and takes them down again. Initialize finds
 * the language in the settings and publishes it, starts the formatter thread, then runs both
 * loaders once and connects them to later configuration updates. A language written to the shared
 * variable comes back through the SetLanguage slot and is stored in the user's settings.
 */
#include "loom/localization/Localization.h"

#include <QDebug>

#include "loom/localization/ConfigurationHelper.h"
#include "loom/localization/CustomizationLoader.h"
#include "loom/localization/FormatterFactory.h"
#include "loom/localization/LocalizationLoader.h"
#include "loom/localization/NativeSettings.h"
#include "loom/varbank/IDataPeer.h"

namespace {

const char kMachineRoot[] = "HKEY_LOCAL_MACHINE";
const char kAgentKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tidewell Agent";

}  // namespace

Localization::Localization() : languageId("language_id", "Localization"), settingsPathId("settingsPath", "LOOM\\MetaData") {}

// The loaders go first, while the manager they return their own peers to is still in use. The
// formatter thread is ended and waited for before its object is deleted, and the peer it was given
// goes last.
Localization::~Localization() {
  qDebug() << "Localization::~Localization";
  delete customizationLoader;
  customizationLoader = nullptr;
  delete localizationLoader;
  localizationLoader = nullptr;
  if (formatterFactory) {
    formatterFactory->exit(0);
    formatterFactory->wait();
    delete formatterFactory;
    formatterFactory = nullptr;
  }
  if (manager && peer) manager->DeleteDataPeer(peer);
  peer = nullptr;
  qDebug() << "Localization::~Localization completed";
}

QString Localization::SettingsPath() {
  return peer ? peer->GetValue(settingsPathId, QVariant()).toString() : QString();
}

// "HKEY_LOCAL_MACHINE\Software\X" becomes "HKEY_CURRENT_USER\Software\X". The comparison is
// case-sensitive, and a path with another root is returned unchanged.
QString Localization::PerUserSettingsPath() {
  QString path = SettingsPath();
  if (path.startsWith(kMachineRoot, Qt::CaseSensitive))
    path.replace(kMachineRoot, "HKEY_CURRENT_USER", Qt::CaseSensitive);
  return path;
}

QString Localization::GetLanguage() {
  const QString settingsPath = SettingsPath();
  qDebug().noquote() << "Localization::GetLanguage() checks:" << settingsPath;
  // The order is the precedence: the user's own choice, then the machine-wide setting, then the
  // agent's. An empty or refused value lets the next source decide, and the result is empty when
  // none fits.
  const QPair<QString, QString> sources[] = {
      {PerUserSettingsPath(), "LanguageId"}, {settingsPath, "LanguageId"}, {kAgentKey, "Language"}};
  for (const auto& [path, name] : sources) {
    QString language = NativeSettings::Read(path, name).toString();
    if (language.isEmpty()) continue;
    if (!IsPlainName(language)) {
      qWarning().noquote() << "Localization::GetLanguage, ignored language '" + language + "' under " + path +
                                  ": only letters, digits, '_' and '-' make a language";
      continue;
    }
    return language;
  }
  return QString();
}

void Localization::SetLanguage(const QString& language) {
  qDebug().noquote() << "Localization::SetLanguage, language='" + language + "'";
  // The language ends up in file paths; a value that is no plain name is
  // never stored, so that it cannot come back at the next start either.
  if (!IsPlainName(language)) {
    qWarning().noquote() << "Localization::SetLanguage, language '" + language +
                                "' refused: only letters, digits, '_' and '-' make a language";
    return;
  }
  // Goes to the place GetLanguage looks at first, so the stored choice wins at the next start.
  NativeSettings::Write(PerUserSettingsPath(), "LanguageId", language);
}

void Localization::SetLanguage(VariableIdentifier, QVariant value) {
  qDebug().noquote() << "Localization::SetLanguage, language" << value;
  SetLanguage(value.toString());
}

bool Localization::Initialize(IPlugInManager* aManager) {
  qDebug().noquote() << "Localization::Initialize, languageId=" + languageId.GetName();
  manager = aManager;
  peer = manager ? manager->CreateDataPeer() : nullptr;
  QString language = GetLanguage();
  if (peer) {
    peer->Subscribe(languageId, this, "1SetLanguage(VariableIdentifier,QVariant)");
    // Published before the loaders run, because the language can be part of the paths of the files
    // they load.
    peer->SetValue(languageId, language, NoChangeValueFlags);
  }
  formatterFactory = new FormatterFactory(peer);
  formatterFactory->start(QThread::InheritPriority);

  localizationLoader = new LocalizationLoader(manager, this);
  // The first load is called directly; later ones come through the connection made below.
  localizationLoader->UpdateConfiguration();
  if (manager) manager->ConnectConfigurationUpdated(localizationLoader, "1UpdateConfiguration()");

  customizationLoader = new CustomizationLoader(manager, this);
  customizationLoader->UpdateConfiguration();
  if (manager) manager->ConnectConfigurationUpdated(customizationLoader, "1UpdateConfiguration()");

  qDebug() << "Localization::Initialize completed";
  return true;
}
