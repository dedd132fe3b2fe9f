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

  // Back to an empty document that keeps its room: one object can read block
  // after block of a reply without allocating its lists again.
  void Clear();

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
  class NameCache;
  // Reads one reply block starting at pos and moves pos past it. The buffer is
  // never shortened, so a reply of many blocks parses in one pass. names, when
  // given, is shared by the blocks of one reply (see NameCache).
  bool ParseBlock(const QByteArray& bytes, qsizetype& pos, NameCache* names = nullptr);

  // The process-wide default version of documents whose own version is 0.
  static void SetDefaultVersion(int version);
  static int GetDefaultVersion();

 private:
  enum class HeadKind { Command, BlockType };
  // Shared reader of SetFLUString and ParseBlock: 0 done, 14 malformed; *logLine
  // tells whether the failure is of the kind the text reader logs.
  int Parse(const QByteArray& bytes, qsizetype& pos, HeadKind kind, bool* logLine, NameCache* names);

  QString m_stored;
  int m_version = 0;
  QString m_command;
  QStringList m_keys;
  // The values of all entries back to back, entry i's ending at m_ends[i]: a
  // key with one value then costs no list of its own.
  QStringList m_values;
  QList<qsizetype> m_ends;
};

// The keys and types met while reading the blocks of one reply. They repeat
// from block to block, so each is decoded once and then shared by every block
// that names it: a long listing then holds little more than its values.
class C_KWFLU::NameCache {
 public:
  // The text of the name written as the bytes [data, data + size): a key, or a
  // block head and the type read from it.
  const QString& Name(const char* data, qsizetype size, bool head);

 private:
  friend class C_KWFLU;
  struct Entry {
    bool head;
    QByteArray bytes;
    QString text;
  };
  QList<Entry> m_entries;
  qsizetype m_next = 0;  // where the name after the last one found is likely to be
  QString m_uncached;
  // Size of the last block read, to size the next one alike.
  qsizetype m_lastEntries = 0;
  qsizetype m_lastValues = 0;
  // The keys and entry ends of the block being read, and those of the last block
  // kept: blocks with the same keys and value counts share one copy of each list.
  QStringList m_keys;
  QList<qsizetype> m_ends;
  QStringList m_lastKeys;
  QList<qsizetype> m_lastEnds;
};
