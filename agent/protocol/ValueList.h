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
  // read or assign through the reference. The reference is not guarded: a
  // list shared between threads is read with Get and written with Set.
  QString& Value(const QString& key);
  // The value of that key (empty when missing), and its assignment, each
  // whole under the list's lock.
  QString Get(const QString& key) const;
  void Set(const QString& key, const QString& value);
  void Remove(const QString& key);
  QStringList Keys() const;
  void Clear();
  // Whether a key and value come back whole from the file: a key ending or a
  // value starting with "=", or line breaks at their ends, would be read back
  // under another name or cut.
  static bool RoundTrips(const QString& key, const QString& value);

  // The crypt version is used only when encrypting. An encrypted file is
  // readable and writable by its owner only. The file is written beside and
  // renamed over: a kill or a full disk leaves the old file or the new one.
  bool Save(bool encrypt, int cryptVersion);
  // Merges the file into the list; entries the file does not name keep their values.
  bool Load(bool decrypt, bool latin1);

 private:
  QStringList m_keys;
  QStringList m_values;
  QString m_path;
  mutable QMutex m_mutex;
};
