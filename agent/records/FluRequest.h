#pragma once
// A service request in its parameter form: a command and two flat lists of
// name/value pairs, written as a FLU document with the keys "parameters" and
// "options".
#include <QString>
#include <QStringList>

class FluRequest {
 public:
  FluRequest();
  ~FluRequest();

  void SetCommand(const QString& command);
  void SetVersion(int version);

  // An empty value adds nothing.
  void AddParameter(const QString& name, const QString& value);
  // The list is joined with ","; the pair is added even when that text is empty.
  void AddParameter(const QString& name, const QStringList& values);
  void AddOption(const QString& name, const QString& value);
  void AddOption(const QString& name, const QStringList& values);

  QString GetFLUString() const;

 private:
  QString m_command;
  QStringList m_parameters;
  QStringList m_options;
  int m_version = 0;  // kept for the caller; the encoder does not read it
};
