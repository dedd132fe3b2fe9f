#pragma once
// The installation's custom settings, sorted by JSON type into typed maps.
#include <QMap>
#include <QString>
#include <cstdint>

class C_KWJsonObject;

class CustoSettings {
 public:
  // Never fails: a null tree gives empty settings with an empty error text;
  // otherwise the error text lists what is wrong and, when the entries
  // themselves are malformed, nothing is stored.
  explicit CustoSettings(const C_KWJsonObject* tree);
  ~CustoSettings();
  CustoSettings(const CustoSettings&) = delete;
  CustoSettings& operator=(const CustoSettings&) = delete;

  const QString& GetErrorText() const { return m_error; }

  bool Contains(const QString& name) const;
  bool GetBool(const QString& name) const;
  int32_t GetInt(const QString& name) const;
  double GetDouble(const QString& name) const;
  QString GetString(const QString& name) const;
  // Stays owned by the settings; null when absent.
  const C_KWJsonObject* GetJson(const QString& name) const;
  // Leave out untouched and return false when the name is not in that type's map.
  bool GetBool(const QString& name, bool& out) const;
  bool GetInt(const QString& name, int32_t& out) const;
  bool GetDouble(const QString& name, double& out) const;
  bool GetString(const QString& name, QString& out) const;

 private:
  QString m_error;
  QMap<QString, bool> m_bools;
  QMap<QString, int32_t> m_ints;
  QMap<QString, double> m_doubles;
  QMap<QString, QString> m_texts;
  QMap<QString, C_KWJsonObject*> m_json;
};
