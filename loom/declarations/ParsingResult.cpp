/*
 * Keeps the latest error apart from the running list of messages, to which errors and warnings are
 * both appended.
 */
#include "loom/declarations/ParsingResult.h"

namespace blueprinter {

// A null source leaves the present state unchanged.
void ParsingResult::CopyFrom(const IParsingResult* other) {
  if (!other) return;
  m_error = other->GetError();
  m_position = other->GetPosition();
  m_messages = other->GetMessages();
}

void ParsingResult::Reset() {
  m_error.clear();
  m_position = 0;
  m_messages.clear();
}

void ParsingResult::SetError(const QString&, const QString&, int, const QString& message) {
  m_error = message;
  m_messages.append(message);
}

void ParsingResult::AddWarning(const QString&, const QString&, int, const QString& message) {
  m_messages.append(message);
}

}  // namespace blueprinter
