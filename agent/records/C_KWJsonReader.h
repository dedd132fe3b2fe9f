#pragma once
// Parse state of one C_KWJsonObject::Parse call.
#include <QString>
#include <array>
#include <vector>

class C_KWJsonObject;

class C_KWJsonReader {
 public:
  static constexpr int kStackSlots = 10000;

  explicit C_KWJsonReader(const QString& text);
  ~C_KWJsonReader();
  C_KWJsonReader(const C_KWJsonReader&) = delete;
  C_KWJsonReader& operator=(const C_KWJsonReader&) = delete;

  // Reads the text; true when exactly one container was read without error.
  bool ParseDocument();
  // The bottom value when exactly one value is on the stack, else null; stays owned by the reader.
  C_KWJsonObject* Result() const;
  int GetError() const { return m_error; }
  int GetLine() const { return m_line; }
  QString GetErrorText() const;

 private:
  enum TokenKind { TokNone = 0, TokWord = 1, TokString = 2, TokNumber = 3, TokPunct = 4, TokComment = 5 };
  enum Punct { PNone = 0, PLBrace = 1, PRBrace = 2, PLBracket = 3, PRBracket = 4, PColon = 5, PComma = 6, PEnd = 7 };

  // An open array or object: how many elements or members it has read so far.
  struct Frame {
    bool object;
    int count;
  };

  bool Push(C_KWJsonObject* value);
  C_KWJsonObject* Pop();
  void Advance();
  void SkipWhitespace();
  bool NextToken();
  bool ReadString();
  void ReadNumberToken();
  bool IsPunct(Punct p) const { return m_kind == TokPunct && m_punct == p; }

  bool ParseValue();
  bool ParseScalar();
  bool OpenContainer(bool object);
  bool CloseContainer();

  int m_error = 0;
  int m_line = 1;
  std::array<C_KWJsonObject*, kStackSlots> m_stack{};
  int m_used = 0;
  // Nesting is walked with an explicit list of open containers rather than by
  // recursion, so a deeply nested text cannot exhaust the thread's stack; open
  // containers count against the value stack's slots.
  std::vector<Frame> m_frames;
  QString m_text;
  int m_length = 0;
  int m_pos = 0;
  QChar m_cur;
  bool m_end = false;
  QString m_token;
  TokenKind m_kind = TokNone;
  Punct m_punct = PNone;
};
