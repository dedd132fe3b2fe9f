#pragma once
// The product configuration: entries read from the configuration files, one
// store per product family plus their merge, and the helpers that turn
// entries into existing component paths.
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QIODevice;
class QXmlStreamReader;
class ProductConfiguration;

class IConfigurationEntry {
 public:
  virtual ~IConfigurationEntry() {}
  virtual QString GetType() const = 0;
  virtual QString GetValue() const = 0;
  virtual QStringList GetAttributeNames(bool includeGroupAttributes) const = 0;
  virtual QString GetAttribute(const QString& name) const = 0;
  virtual QVariant GetAttributeValue(const QString& name) const = 0;
  virtual QString ResolvePath(const QString& fileName, const QString& directory) const = 0;
  virtual int GetPointAppFamilyId() const = 0;
  virtual QString GetConfigurationFile() const = 0;
};

class ConfigurationEntry : public IConfigurationEntry {
 public:
  ConfigurationEntry() = default;
  ConfigurationEntry(int pointAppFamilyId, const QString& configurationFile, const QString& type,
                     const QString& value, const QList<QPair<QString, QVariant>>& attributes,
                     const QVariantMap& groupAttributes);
  QString GetType() const override { return type; }
  QString GetValue() const override { return value; }
  QStringList GetAttributeNames(bool includeGroupAttributes) const override;
  QString GetAttribute(const QString& name) const override;
  QVariant GetAttributeValue(const QString& name) const override;
  QString ResolvePath(const QString& fileName, const QString& directory) const override;
  int GetPointAppFamilyId() const override { return pointAppFamilyId; }
  QString GetConfigurationFile() const override { return configurationFile; }

 private:
  int pointAppFamilyId = 0;
  QString configurationFile;
  QString type;
  QString value;
  // In reading order; a later key of the same name answers.
  QList<QPair<QString, QVariant>> attributes;
  QVariantMap groupAttributes;
};

class IConfigurationInfo {
 public:
  virtual ~IConfigurationInfo() {}
  virtual QStringList GetTypes() const = 0;
  virtual QList<IConfigurationEntry*> GetEntries(const QString& type) const = 0;
};

class ProductConfiguration : public IConfigurationInfo {
 public:
  ProductConfiguration() = default;
  ~ProductConfiguration() override;
  ProductConfiguration(const ProductConfiguration&) = delete;
  ProductConfiguration& operator=(const ProductConfiguration&) = delete;
  QStringList GetTypes() const override;
  QList<IConfigurationEntry*> GetEntries(const QString& type) const override;
  void AddEntry(const ConfigurationEntry& entry);
  void Merge(ProductConfiguration* other);
  void Clear();

 private:
  QStringList typeOrder;
  QHash<QString, QList<ConfigurationEntry*>> entries;  // each list front = most recent
};

class IConfigurationManager {
 public:
  virtual ~IConfigurationManager() {}
  virtual ProductConfiguration* AccessConfiguration(int pointAppFamilyId) = 0;
  virtual ProductConfiguration* GetFullConfiguration() = 0;
};

class ConfigurationReader {
 public:
  // A file not loaded (null result) is told in `why`, in words, when given.
  static ProductConfiguration* LoadFromFile(IConfigurationManager* manager, const QString& fileName,
                                            bool* ok, QString* why = nullptr);
  static ProductConfiguration* LoadFromDevice(IConfigurationManager* manager, QIODevice* device,
                                              bool* ok, const QString& fileName, QString* why = nullptr);
  static bool CheckVersion(const QString& required, const QString& actual);
  static bool LoadGroup(QXmlStreamReader& reader, ProductConfiguration* configuration,
                        const QString& fileName, int pointAppFamilyId);
};

struct ComponentDescriptor {
  int pointAppFamilyId = 0;
  int priority = 0;
  QString path;
  QString dependsOn;
  bool operator==(const ComponentDescriptor& o) const {
    return pointAppFamilyId == o.pointAppFamilyId && priority == o.priority && path == o.path &&
           dependsOn == o.dependsOn;
  }
};
inline size_t qHash(const ComponentDescriptor& d, size_t seed = 0) {
  return (qHash(d.path) ^ qHash(d.dependsOn) ^ size_t(d.priority) ^ size_t(d.pointAppFamilyId)) ^
         seed;
}

QSet<ComponentDescriptor> CollectComponentDescriptors(const IConfigurationInfo* configuration,
                                                      const QString& type, bool directories);
QStringList CollectEntryPaths(const IConfigurationInfo* configuration, const QString& type,
                              bool directories);
bool ContainsComponentPath(const QString& path, const QSet<ComponentDescriptor>& set);

// True when the file and every folder above it (and every link on the way and
// where it leads) exist, belong to root or the running user and none can be
// changed by others (a sticky folder only guards the entries of those two);
// ".." steps back from the folder reached, as the loader takes it. Logs a
// critical message with the path and the reason when refused.
bool IsTrustedPath(const QString& path);

// The same check, walked on descriptors; answers the checked file opened for
// reading, so that what is read is what was checked. -1 when refused: then
// `error` is 0 and the refusal was logged as IsTrustedPath logs it, or an
// item could not be opened or the path leads to no file (`error` is the
// errno, nothing logged).
int OpenTrustedFile(const QString& path, int& error);
