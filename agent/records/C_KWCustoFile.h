#pragma once
// A JSON array of named entries ({"name", "value", "description"}) turned into a
// name-to-value map with a description per name.
#include <QMap>
#include <QString>

class C_KWJsonObject;

class C_KWCustoFile {
 public:
  C_KWCustoFile() = default;
  virtual ~C_KWCustoFile();
  C_KWCustoFile(const C_KWCustoFile&) = delete;
  C_KWCustoFile& operator=(const C_KWCustoFile&) = delete;

  // Loads a parsed array of entries; returns the error text, "" on success.
  // Entries loaded before an error stay loaded.
  QString LoadFile(const C_KWJsonObject* tree, bool log);
  // Reads a plain UTF-8 file and loads it; a missing file loads nothing and gives "".
  QString LoadFile(const QString& path, bool log);

  void SetDescription(const QString& name, const QString& text);
  QString GetDescription(const QString& name) const;
  void Clear();
  // The problems of one entry, "" when it is well formed.
  static QString CheckEntry(const C_KWJsonObject* entry);

  // Name to value; the values stay owned by this object.
  const QMap<QString, C_KWJsonObject*>& Values() const { return m_values; }

 private:
  QMap<QString, C_KWJsonObject*> m_values;
  QMap<QString, QString> m_descriptions;
  QString m_fileName;
};
