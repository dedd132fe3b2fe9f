#pragma once
// Chooses the configured files of one entry type for the current language and
// system, orders them by priority per product family, and keeps its owner
// subscribed to the variables named in braces in their paths.
#include <QHash>
#include <QStringList>
#include <QVariantHash>
#include <memory>
#include <vector>

class IDataPeer;
class IPlugInManager;
class QObject;
class StringData;

// A language, or a value put into a file path, is a plain name: letters,
// digits, "_" and "-", or nothing. Anything else could lead a path elsewhere.
bool IsPlainName(const QString& text);

class ConfigurationHelper {
 public:
  ConfigurationHelper(IDataPeer* peer, QObject* receiver, const char* slot);
  ConfigurationHelper(const ConfigurationHelper&) = delete;
  ConfigurationHelper& operator=(const ConfigurationHelper&) = delete;
  virtual ~ConfigurationHelper();

  // Family number to absolute file paths. With append each family's list runs
  // from the highest priority down, without it from the lowest up.
  QHash<int, QStringList> SelectEntries(IPlugInManager* manager, const QString& type, bool append);
  static bool ValueMatchesWithList(const QVariantHash& entry, const QString& listName,
                                   const QString& itemValue);
  QString ExpandVariables(const QString& text);
  void UnsubscribeAll();
  void SubscribeAll();

 private:
  IDataPeer* peer;
  QObject* receiver;
  QByteArray slot;
  std::vector<std::unique_ptr<StringData>> variables;
};
