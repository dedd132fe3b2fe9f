#pragma once
// An ordered list of text keys with one text value each, saved as "key=value"
// lines (plain, or encrypted as a whole) in a small file.
#include <QMutex>
#include <QString>
#include <QStringList>

class ValueList {
 public:
  explicit ValueList(const QString& path = QString());
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;

  void SetFileName(const QString& path);
  QString FileName() const;
  bool Contains(const QString& key) const;
  // The value of the first entry with that key, appended empty when missing;
  // read or assign through the reference.
  QString& Value(const QString& key);
  void Remove(const QString& key);
  QStringList Keys() const;
  void Clear();

  // The crypt version is used only when encrypting. An encrypted file is
  // readable and writable by its owner only.
  bool Save(bool encrypt, int cryptVersion);
  // Merges the file into the list; entries the file does not name keep their values.
  bool Load(bool decrypt, bool latin1);

 private:
  QStringList m_keys;
  QStringList m_values;
  QString m_path;
  QMutex m_mutex;
};
