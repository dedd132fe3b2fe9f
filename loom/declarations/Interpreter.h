#pragma once

#include <QMutex>

#include "loom/declarations/IInterpreter.h"
#include "loom/declarations/IParser.h"

namespace blueprinter {

// The public entry for statements: a tree (CreateStatement) or a value
// (Evaluate), bound to a data peer and optionally to a receiver that hears
// of changes of the variables read.
class BLUEPRINTER_EXPORT Interpreter : public IInterpreter {
 public:
  // A null parser is replaced by one of its own; either way it is owned.
  Interpreter(IDataPeer* peer, QObject* receiver, const char* slot, IParser* parser);
  ~Interpreter() override;

  QVariant Evaluate(const QString& statement, IDataPeer* peer, QObject* receiver, const char* slot,
                    const QString& package, QObject* widget, QObject* topWidget,
                    IParsingResult** result) const override;
  QVariant Evaluate(const QString& statement, IParsingResult** result) override;
  IExpression* CreateStatement(const QString& statement, IDataPeer* peer, QObject* receiver, const char* slot,
                               bool readOnly, const QString& package, QObject* widget, QObject* topWidget,
                               IParsingResult** result) const override;
  IExpression* CreateStatement(const QString& statement, bool readOnly, IParsingResult** result) override;

 private:
  IDataPeer* m_peer;
  QObject* m_receiver;
  const char* m_slot;
  IParser* m_parser;
  QRecursiveMutex m_mutex;
};

}  // namespace blueprinter
