#pragma once
// One FLU document: an optional command, then keys in the order added, each with
// its own list of text values. Values are delimited by their UTF-8 byte length,
// never escaped, so any text travels unchanged. The same format is the body of
// service requests and replies and the metadata of several records.
#include <QByteArray>
#include <QString>
#include <QStringList>

class C_KWFLU {
 public:
  C_KWFLU();
  ~C_KWFLU();

  void SetCommand(const QString& command);
  QString GetCommand() const;
  // Version written in the header; 0 means the process-wide default.
  void SetVersion(int version);

  void AddValue(const QString& key, const QString& value);
  void AddValues(const QString& key, const QStringList& values);

  int GetCount() const;
  void GetEntry(int index, QString& key, QStringList& values) const;
  void GetValues(const QString& key, QStringList& values) const;
  QString GetValue(const QString& key) const;

  // The text last given to SetFLUString when there is one, else the encoding.
  QString GetFLUString() const;
  // 0, or 14 for a malformed text; entries read before a failure stay.
  int SetFLUString(const QString& text);
  // Reads one reply block starting at pos and moves pos past it. The buffer is
  // never shortened, so a reply of many blocks parses in one pass.
  bool ParseBlock(const QByteArray& bytes, qsizetype& pos);

  // The process-wide default version of documents whose own version is 0.
  static void SetDefaultVersion(int version);
  static int GetDefaultVersion();

 private:
  enum class HeadKind { Command, BlockType };
  // Shared reader of SetFLUString and ParseBlock: 0 done, 14 malformed; *logLine
  // tells whether the failure is of the kind the text reader logs.
  int Parse(const QByteArray& bytes, qsizetype& pos, HeadKind kind, bool* logLine);

  QString m_stored;
  int m_version = 0;
  QString m_command;
  QStringList m_keys;
  QList<QStringList> m_values;
};
