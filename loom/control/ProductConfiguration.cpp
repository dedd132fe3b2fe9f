#include "loom/control/ProductConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

ConfigurationEntry::ConfigurationEntry(int family, const QString& file, const QString& t,
                                       const QString& v,
                                       const QList<QPair<QString, QVariant>>& attrs,
                                       const QVariantMap& group)
    : pointAppFamilyId(family), configurationFile(file), type(t), value(v), attributes(attrs),
      groupAttributes(group) {}

QStringList ConfigurationEntry::GetAttributeNames(bool includeGroupAttributes) const {
  QStringList names;
  for (const auto& a : attributes)
    if (!names.contains(a.first)) names << a.first;
  if (includeGroupAttributes)
    for (auto it = groupAttributes.begin(); it != groupAttributes.end(); ++it)
      if (!names.contains(it.key())) names << it.key();
  return names;
}

QString ConfigurationEntry::GetAttribute(const QString& name) const {
  return GetAttributeValue(name).toString();
}

QVariant ConfigurationEntry::GetAttributeValue(const QString& name) const {
  for (qsizetype i = attributes.size() - 1; i >= 0; --i)
    if (attributes[i].first == name) return attributes[i].second;
  return groupAttributes.value(name);
}

QString ConfigurationEntry::ResolvePath(const QString& fileName, const QString& directory) const {
  if (QFileInfo(fileName).isAbsolute()) return fileName;
  QDir folder = QFileInfo(configurationFile).absoluteDir();
  if (!directory.isEmpty()) folder.cd(directory);
  return QDir::cleanPath(folder.absoluteFilePath(fileName));
}

ProductConfiguration::~ProductConfiguration() {
  qDebug() << "ProductConfiguration::~ProductConfiguration";
  Clear();
  qDebug() << "ProductConfiguration::~ProductConfiguration completed";
}

QStringList ProductConfiguration::GetTypes() const { return typeOrder; }

QList<IConfigurationEntry*> ProductConfiguration::GetEntries(const QString& type) const {
  qDebug().noquote() << "ProductConfiguration::GetEntries, type: " + type;
  QList<IConfigurationEntry*> out;
  for (ConfigurationEntry* entry : entries.value(type)) {
    qDebug().noquote() << "ProductConfiguration::GetEntries, add entry: " + entry->GetValue();
    out << entry;
  }
  qDebug() << "ProductConfiguration::GetEntries completed";
  return out;
}

void ProductConfiguration::AddEntry(const ConfigurationEntry& entry) {
  if (!entries.contains(entry.GetType())) typeOrder << entry.GetType();
  entries[entry.GetType()].prepend(new ConfigurationEntry(entry));
}

void ProductConfiguration::Merge(ProductConfiguration* other) {
  if (!other || other == this) return;
  for (const QString& type : other->typeOrder)
    for (ConfigurationEntry* entry : other->entries.value(type)) AddEntry(*entry);
}

void ProductConfiguration::Clear() {
  qDebug() << "ProductConfiguration::Clear";
  for (auto& list : entries) qDeleteAll(list);
  entries.clear();
  typeOrder.clear();
  qDebug() << "ProductConfiguration::Clear completed";
}

namespace {

// Next token that is not text, a comment or a processing instruction.
QXmlStreamReader::TokenType NextSignificant(QXmlStreamReader& reader) {
  for (;;) {
    QXmlStreamReader::TokenType t = reader.readNext();
    if (t == QXmlStreamReader::Characters || t == QXmlStreamReader::Comment ||
        t == QXmlStreamReader::ProcessingInstruction || t == QXmlStreamReader::DTD)
      continue;
    return t;
  }
}

QVariant ReadTypedValue(QXmlStreamReader& reader);

QVariantHash AttributesOf(QXmlStreamReader& reader) {
  QVariantHash map;
  for (const QXmlStreamAttribute& a : reader.attributes()) map.insert(a.name().toString(), a.value().toString());
  return map;
}

// Reads child start tags until the first other token; the reader ends on it.
QVariantList ReadChildren(QXmlStreamReader& reader) {
  QVariantList list;
  while (NextSignificant(reader) == QXmlStreamReader::StartElement) list << ReadTypedValue(reader);
  return list;
}

void SkipToEnd(QXmlStreamReader& reader) {
  while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::EndElement) {
  }
}

// The reader stands at the value's start tag and ends at its end tag.
QVariant ReadTypedValue(QXmlStreamReader& reader) {
  QString name = reader.name().toString();
  if (name == "string") {
    QString text;
    for (;;) {
      QXmlStreamReader::TokenType t = reader.readNext();
      if (t == QXmlStreamReader::Characters || t == QXmlStreamReader::EntityReference)
        text += reader.text();
      else if (t == QXmlStreamReader::Comment || t == QXmlStreamReader::ProcessingInstruction)
        continue;
      else
        break;
    }
    return text;
  }
  if (name == "list") return ReadChildren(reader);
  if (name == "itemdata") {
    QString key = reader.attributes().value("key").toString();
    QString value = reader.attributes().value("value").toString();
    if (!value.isEmpty()) {
      SkipToEnd(reader);
      return QVariantList{key, value};
    }
    QVariant child;
    if (NextSignificant(reader) == QXmlStreamReader::StartElement) {
      child = ReadTypedValue(reader);
      SkipToEnd(reader);
    }
    return QVariantList{key, child};
  }
  if (name == "hash" || name == "attributes" || name == "menuitem") {
    QVariantHash map = AttributesOf(reader);
    for (const QVariant& item : ReadChildren(reader)) {
      QVariantList pair = item.toList();
      if (item.typeId() == QMetaType::QVariantList && pair.size() == 2 &&
          !pair[0].toString().isEmpty())
        map.insert(pair[0].toString(), pair[1]);
    }
    return map;
  }
  if (name == "menu") {
    QVariantHash map = AttributesOf(reader);
    map.insert("menu", ReadChildren(reader));
    return map;
  }
  reader.skipCurrentElement();
  return QVariant();
}

// Text of an entry up to the next token that is neither text nor ignorable.
QString ReadText(QXmlStreamReader& reader) {
  QString text;
  for (;;) {
    QXmlStreamReader::TokenType t = reader.readNext();
    if (t == QXmlStreamReader::Characters || t == QXmlStreamReader::EntityReference)
      text += reader.text();
    else if (t == QXmlStreamReader::Comment || t == QXmlStreamReader::ProcessingInstruction)
      continue;
    else
      return text;
  }
}

ConfigurationEntry ReadEntry(QXmlStreamReader& reader, int family, const QString& fileName,
                             const QVariantMap& group) {
  QString type = reader.name().toString();
  QList<QPair<QString, QVariant>> attributes;
  for (const QXmlStreamAttribute& a : reader.attributes())
    attributes << qMakePair(a.name().toString(), QVariant(a.value().toString()));
  QString value = ReadText(reader);
  if (reader.tokenType() == QXmlStreamReader::StartElement) {
    QVariant typed = ReadTypedValue(reader);
    QVariantHash map = typed.typeId() == QMetaType::QVariantHash ? typed.toHash() : QVariantHash();
    for (auto it = map.begin(); it != map.end(); ++it) attributes << qMakePair(it.key(), it.value());
    value += ReadText(reader);
  }
  return ConfigurationEntry(family, fileName, type, value, attributes, group);
}

}  // namespace

ProductConfiguration* ConfigurationReader::LoadFromFile(IConfigurationManager* manager,
                                                        const QString& fileName, bool* ok, QString* why) {
  qDebug().noquote() << "ConfigurationReader::LoadFromFile(" + fileName + ")";
  // Read through the descriptor the check opened: a name another user can
  // make lead elsewhere after the check is never opened again.
  int error = 0;
  int fd = OpenTrustedFile(fileName, error);
  if (fd < 0 && error == 0) {
    if (ok) *ok = false;
    if (why) *why = "it is not a file its owner may be trusted with";
    return nullptr;
  }
  QFile file;
  if (fd < 0 || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
    const QString reason = fd < 0 ? QString::fromLocal8Bit(strerror(error)) : file.errorString();
    if (fd >= 0) close(fd);
    qCritical().noquote() << "ConfigurationReader::LoadFromFile: unable to open " + fileName +
                                 ": " + reason;
    if (why) *why = "it cannot be opened: " + reason;
    return nullptr;
  }
  return LoadFromDevice(manager, &file, ok, fileName, why);
}

ProductConfiguration* ConfigurationReader::LoadFromDevice(IConfigurationManager* manager,
                                                          QIODevice* device, bool* ok,
                                                          const QString& fileName, QString* why) {
  qDebug().noquote() << "ConfigurationReader::LoadFromDevice, filename: " + fileName;
  if (ok) *ok = true;
  QXmlStreamReader reader(device);
  bool header = reader.readNext() == QXmlStreamReader::StartDocument &&
                NextSignificant(reader) == QXmlStreamReader::StartElement &&
                reader.name() == QLatin1String("productconfiguration") &&
                CheckVersion("1.00", reader.attributes().value("version").toString());
  int family = 0;
  if (header && reader.attributes().hasAttribute("pointAppFamilyId"))
    family = reader.attributes().value("pointAppFamilyId").toString().toInt(&header);
  if (!header) {
    if (ok) *ok = false;
    qCritical().noquote() << "ConfigurationReader::LoadFromDevice: the file '" + fileName +
                                 "' has wrong version!";
    if (why)
      *why = reader.hasError() ? "it is not well-formed XML (" + reader.errorString() + ")"
                               : QString("its first element is not a productconfiguration of version 1.00 or "
                                         "later with a numeric pointAppFamilyId");
    return nullptr;
  }
  qDebug().noquote() << "ConfigurationReader::LoadFromDevice has read pointAppFamilyId=" +
                            QString::number(family);
  ProductConfiguration* configuration = manager->AccessConfiguration(family);
  for (;;) {
    if (reader.atEnd() || NextSignificant(reader) != QXmlStreamReader::StartElement) break;
    qDebug().noquote() << "ConfigurationReader::LoadFromDevice has opened element: " +
                              reader.name().toString();
    if (reader.name() == QLatin1String("group")) LoadGroup(reader, configuration, fileName, family);
  }
  // What was read before a fault stays loaded; the fault is still told.
  if (why && reader.hasError())
    *why = "it is not well-formed XML from line " + QString::number(reader.lineNumber()) + " on (" +
           reader.errorString() + "); only what stands before it was loaded";
  return configuration;
}

bool ConfigurationReader::CheckVersion(const QString& required, const QString& actual) {
  qDebug().noquote() << "ConfigurationReader::CheckVersion requiredVersion: " + required +
                            ", actualVersion: " + actual;
  QStringList need = required.split('.');
  QStringList have = actual.split('.');
  if (have.size() < need.size()) return false;
  for (qsizetype i = 0; i < need.size(); ++i) {
    int r = need[i].toInt();
    int a = have[i].toInt();
    if (r < a) return true;
    if (r > a) return false;
  }
  return true;
}

bool ConfigurationReader::LoadGroup(QXmlStreamReader& reader, ProductConfiguration* configuration,
                                    const QString& fileName, int family) {
  QVariantMap group;
  for (const QXmlStreamAttribute& a : reader.attributes()) group.insert(a.name().toString(), a.value().toString());
  for (;;) {
    if (reader.atEnd() || NextSignificant(reader) != QXmlStreamReader::StartElement) break;
    if (reader.name() == QLatin1String("group")) break;
    qDebug().noquote() << "ConfigurationReader::LoadGroup opened next element: " +
                              reader.name().toString();
    configuration->AddEntry(ReadEntry(reader, family, fileName, group));
  }
  return true;
}

namespace {

bool ResolveExisting(IConfigurationEntry* entry, bool directories, QString& path) {
  path = entry->ResolvePath(entry->GetValue(), entry->GetAttribute("path"));
  QFileInfo info(path);
  if (directories ? !info.isDir() : !info.isFile()) {
    qCritical().noquote() << (directories ? "The directory '" : "The file '") + path +
                                 "', specified in the configuration, does not exist!";
    return false;
  }
  return IsTrustedPath(path);
}

}  // namespace

QSet<ComponentDescriptor> CollectComponentDescriptors(const IConfigurationInfo* configuration,
                                                      const QString& type, bool directories) {
  QSet<ComponentDescriptor> set;
  if (!configuration) return set;
  for (IConfigurationEntry* entry : configuration->GetEntries(type)) {
    QString path;
    if (!ResolveExisting(entry, directories, path)) continue;
    ComponentDescriptor d;
    d.pointAppFamilyId = entry->GetPointAppFamilyId();
    d.priority = entry->GetAttributeValue("priority").toInt();
    d.path = path;
    d.dependsOn = entry->GetAttribute("depends-on");
    set.insert(d);
  }
  return set;
}

QStringList CollectEntryPaths(const IConfigurationInfo* configuration, const QString& type,
                              bool directories) {
  QStringList paths;
  if (!configuration) return paths;
  for (IConfigurationEntry* entry : configuration->GetEntries(type)) {
    QString path;
    if (ResolveExisting(entry, directories, path) && !paths.contains(path)) paths << path;
  }
  return paths;
}

bool ContainsComponentPath(const QString& path, const QSet<ComponentDescriptor>& set) {
  for (const ComponentDescriptor& d : set)
    if (d.path.compare(path, Qt::CaseInsensitive) == 0) return true;
  return false;
}

namespace {

// Why an item (a folder on the way to a file, the file, or a link among them)
// lets someone other than root or the running user change what is loaded; an
// empty text when it does not.
QString UntrustedReason(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return QStringLiteral("belongs to user ") + QString::number(st.st_uid);
  // A link's own mode bits mean nothing; its owner and its folder count.
  if (S_ISLNK(st.st_mode)) return QString();
  // A sticky folder (such as /tmp) keeps others from replacing the entries
  // they do not own, and each entry below it is checked for its owner.
  bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky)
    return QStringLiteral("may be changed by other users");
  return QString();
}

QString Inspectable(int err) {
  return QStringLiteral("cannot be inspected: ") + QString::fromLocal8Bit(strerror(err));
}

// The check, made on descriptors: `path` is walked from "/" one entry at a
// time, each folder, link and the file itself opened from the folder before it
// without following links and checked; a link's target is walked the same way.
// Answers a descriptor (O_PATH) of what the path leads to, so that what is
// read or loaded is what was checked, or -1 with what was refused and why
// (`err` set when an item could not be opened, ENOENT when it is missing).
class TrustedWalk {
 public:
  int Open(const QString& path, QString& item, QString& reason, int& err) {
    err = 0;
    QStringList names = path.split('/', Qt::SkipEmptyParts);
    int links = 0;
    int folder = Root(item, reason);
    while (folder >= 0 && !names.isEmpty()) {
      const QString name = names.takeFirst();
      if (name == QLatin1String(".")) continue;
      const QByteArray local = name.toLocal8Bit();
      const bool up = name == QLatin1String("..");
      int fd = openat(folder, local.constData(),
                      O_PATH | O_NOFOLLOW | O_CLOEXEC | (up ? O_DIRECTORY : 0));
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) {
        err = errno;
        item = Shown(up ? QString() : name);
        reason = Inspectable(err);
        if (fd >= 0) close(fd);
        close(folder);
        return -1;
      }
      if (up) {
        if (!shown.isEmpty()) shown.removeLast();
      }
      reason = UntrustedReason(st);
      if (!reason.isEmpty()) {
        item = Shown(up ? QString() : name);
        close(fd);
        close(folder);
        return -1;
      }
      if (S_ISLNK(st.st_mode)) {
        // The link is sound; now where it leads, walked in its turn.
        QByteArray target(PATH_MAX, '\0');
        ssize_t n = ++links > 40 ? (errno = ELOOP, -1)
                                 : readlinkat(fd, "", target.data(), size_t(target.size()));
        const int readError = n < 0 ? errno : ENAMETOOLONG;
        close(fd);
        if (n < 0 || n >= target.size()) {
          err = readError;
          item = Shown(name);
          reason = Inspectable(err);
          close(folder);
          return -1;
        }
        target.truncate(n);
        const QString to = QString::fromLocal8Bit(target);
        names = to.split('/', Qt::SkipEmptyParts) + names;
        if (to.startsWith('/')) {
          close(folder);
          shown.clear();
          folder = Root(item, reason);
        }
        continue;
      }
      if (!up) shown << name;
      if (!names.isEmpty() && !S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
        item = Shown(QString());
        reason = Inspectable(err);
        close(fd);
        close(folder);
        return -1;
      }
      close(folder);
      folder = fd;
    }
    return folder;
  }

 private:
  // "/", opened and checked like every folder below it.
  int Root(QString& item, QString& reason) {
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      reason = Inspectable(errno);
      if (fd >= 0) close(fd);
      item = QStringLiteral("/");
      return -1;
    }
    reason = UntrustedReason(st);
    if (reason.isEmpty()) return fd;
    item = QStringLiteral("/");
    close(fd);
    return -1;
  }
  // The path of an item as the walk reached it.
  QString Shown(const QString& name) const {
    QStringList all = shown;
    if (!name.isEmpty()) all << name;
    return "/" + all.join('/');
  }
  QStringList shown;  // the folders walked, from "/"
};

// The walk over the path as written, made absolute but not cleaned: ".." is
// taken from the folder actually reached, as the loader and the kernel take it
// (after a link, the folder above its target), never by dropping the name
// before it from the text. -1 when refused; a refusal that is no failure to
// open an item is logged, and with `quiet` that failure is left to the caller
// (`err` tells it).
int OpenTrusted(const QString& path, bool quiet, int& err) {
  const QString written = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + '/' + path;
  QString item, reason;
  int fd = TrustedWalk().Open(written, item, reason, err);
  if (fd >= 0 || (quiet && err != 0)) return fd;
  qCritical().noquote() << "The path '" + path + "' is not loaded: '" + item + "' " + reason + "!";
  return -1;
}

}  // namespace

bool IsTrustedPath(const QString& path) {
  // Missing is not trusted: what another user may put there later was never
  // checked.
  int err = 0;
  int fd = OpenTrusted(path, false, err);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int OpenTrustedFile(const QString& path, int& error) {
  int fd = OpenTrusted(path, true, error);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    close(fd);
    return -1;
  }
  // The file the walk reached, not whatever its name leads to by now.
  const QByteArray again = "/proc/self/fd/" + QByteArray::number(fd);
  int file = open(again.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  error = file < 0 ? errno : 0;
  close(fd);
  return file;
}
