#pragma once
// Parse state of one C_KWJsonObject::Parse call.
#include <QString>
#include <QStringView>
#include <vector>

class C_KWJsonObject;

class C_KWJsonReader {
 public:
  // How deeply containers may nest. Only depth is limited: a container may hold
  // any number of values.
  static constexpr int kStackSlots = 10000;

  explicit C_KWJsonReader(const QString& text);
  ~C_KWJsonReader();
  C_KWJsonReader(const C_KWJsonReader&) = delete;
  C_KWJsonReader& operator=(const C_KWJsonReader&) = delete;

  // Reads the text; true when exactly one container was read without error.
  bool ParseDocument();
  // The value read when ParseDocument succeeded, else null; stays owned by the reader.
  C_KWJsonObject* Result() const;
  int GetError() const { return m_error; }
  int GetLine() const { return m_line; }
  QString GetErrorText() const;

 private:
  enum TokenKind { TokNone = 0, TokWord = 1, TokString = 2, TokNumber = 3, TokPunct = 4, TokComment = 5 };
  enum Punct { PNone = 0, PLBrace = 1, PRBrace = 2, PLBracket = 3, PRBracket = 4, PColon = 5, PComma = 6, PEnd = 7 };

  // An open array or object, built in place: values go into it as they are read.
  struct Frame {
    C_KWJsonObject* container;
    // Object: the name of the member whose value is being read.
    QString name;
  };

  void Advance() { ++m_pos; }
  bool AtEnd() const { return m_pos >= m_length; }
  // The text is read as if a '#' followed it: the token after the top-level
  // value is then always there to be read.
  char16_t At(qsizetype pos) const { return pos < m_size ? m_data[pos] : u'#'; }
  char16_t Cur() const { return At(m_pos); }
  void SkipWhitespace();
  bool NextToken();
  bool ReadString();
  void ReadNumberToken();
  bool IsPunct(Punct p) const { return m_kind == TokPunct && m_punct == p; }
  // A word, number or plain string: never the '#' after the text.
  QStringView TokenView() const { return QStringView(m_data + m_tokenStart, m_tokenLength); }
  // A member name: names repeat from object to object, so each is kept once
  // and shared.
  QString Name();

  bool ParseValue();
  C_KWJsonObject* ParseScalar();
  bool OpenContainer(bool object);
  bool CloseContainer();
  // Puts a finished value into the innermost open container (or makes it the
  // result), which owns it from then on.
  void Place(C_KWJsonObject* value);

  int m_error = 0;
  int m_line = 1;
  std::vector<Frame> m_frames;
  C_KWJsonObject* m_result = nullptr;
  QString m_text;
  const char16_t* m_data = nullptr;
  qsizetype m_size = 0;    // the text's own characters
  qsizetype m_length = 0;  // with the '#' after them
  qsizetype m_pos = 0;
  // A string token with escapes is built in m_token; one without is the span
  // [m_tokenStart, m_tokenStart + m_tokenLength) of the text, as words and
  // numbers always are.
  QString m_token;
  bool m_tokenBuilt = false;
  qsizetype m_tokenStart = 0;
  qsizetype m_tokenLength = 0;
  TokenKind m_kind = TokNone;
  Punct m_punct = PNone;
  // Names met so far, searched from the one after the last found: objects of a
  // list name their members in the same order.
  std::vector<QString> m_names;
  size_t m_nextName = 0;
};
