#pragma once

#include <QString>
#include <QStringList>

#include "loom/declarations/BlueprinterExport.h"

namespace blueprinter {

// The naming convention of declared widget properties: "~name" binds read-only,
// "_name" binds both ways, "loc_name" or "_locname" is localizable and
// "loctextId" names a localized text.
class BLUEPRINTER_EXPORT PropertyInfo {
 public:
  static bool IsReadOnly(const QString& name);
  static bool IsMutable(const QString& name);
  static bool IsLoomProperty(const QString& name);
  static bool IsLocalizableProperty(const QString& name);
  static QString ToNormal(const QString& name);
  static QString ToReadOnly(const QString& name);
  static QString ToMutable(const QString& name);
  static QString ToLocalizable(const QString& name);
  static QString ToLocalizedStringId(const QString& name);
  // The list IsLocalizableProperty consults; changes to it are seen at once.
  static QStringList& GetLocalizableProperties();

  // Qt properties that are localizable without a prefix.
  static QStringList m_localizableProperties;

 private:
  static bool HasLocalizablePrefix(const QString& name);
};

// Entries of constant maps, written as "~map[key]" or "~map['key']".
class BLUEPRINTER_EXPORT ConstantMapParser {
 public:
  // Whether text is an entry; the map name and key go to the pointers that are not null.
  static bool Parse(const QString& text, QString* mapName, QString* key);
  static bool IsLocalizableMapEntry(const QString& text);
  static QString GetMapName(const QString& text);
  static QString GetMapNameWithPrefix(const QString& text);
};

}  // namespace blueprinter
