/*
 * Holds the outcome of a parse, where success means just that the error text is empty, so warnings
 * do not affect it.
 */
#pragma once

#include "loom/declarations/IParsingResult.h"

namespace blueprinter {

class ParsingResult : public IParsingResult {
 public:
  void CopyFrom(const IParsingResult* other) override;
  bool IsSuccess() const override { return m_error.isEmpty(); }
  int GetPosition() const override { return m_position; }
  QString GetError() const override { return m_error; }
  QStringList GetMessages() const override { return m_messages; }

  virtual void Reset();
  // The reporting place (function, file, line) is accepted and not kept.
  virtual void SetError(const QString& function, const QString& file, int line, const QString& message);
  virtual void AddWarning(const QString& function, const QString& file, int line, const QString& message);
  // Parser puts the character offset of an unrecognised token here, and 0 when Parse gets no tree.
  virtual void SetPosition(int position) { m_position = position; }

 private:
  QString m_error;
  int m_position = 0;
  QStringList m_messages;
};

}  // namespace blueprinter
