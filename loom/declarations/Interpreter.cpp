/*
 * Parses each statement with a fresh clone of the held parser, then hands the tree to the caller
 * or evaluates it once and drops it. Every overload ends in the long CreateStatement, which does
 * the parsing and reporting. The short overloads supply the peer, receiver and slot kept from
 * construction and hold the mutex for the whole call; the long ones work from their arguments and
 * take no lock.
 */
#include "loom/declarations/Interpreter.h"

#include <QDebug>
#include <memory>

#include "loom/declarations/Parser.h"

namespace blueprinter {

Interpreter::Interpreter(IDataPeer* peer, QObject* receiver, const char* slot, IParser* parser)
    : m_peer(peer), m_receiver(receiver), m_slot(slot), m_parser(parser ? parser : new Parser) {}

Interpreter::~Interpreter() { delete m_parser; }

IExpression* Interpreter::CreateStatement(const QString& statement, IDataPeer* peer, QObject* receiver,
                                          const char* slot, bool readOnly, const QString& package, QObject* widget,
                                          QObject* topWidget, IParsingResult** result) const {
  // A blank statement such as "  " returns before *result is written, so the caller must set that
  // pointer to null beforehand.
  if (statement.trimmed().isEmpty()) return nullptr;
  qDebug().noquote() << QStringLiteral("Interpreter::CreateStatement statement: '") + statement + QLatin1Char('\'');
  std::unique_ptr<IParser> parser(m_parser->Clone());
  parser->Tokenize(statement);
  IExpression* expression = parser->Parse(peer, receiver, slot, widget, topWidget, package, readOnly);
  IParsingResult* outcome = parser->GetParsingResult();
  // With a result pointer the caller takes over the outcome and no error or warning is logged
  // here.
  if (result) {
    *result = outcome;
  } else {
    if (!outcome->IsSuccess()) {
      qCritical().noquote() << QStringLiteral("Failed to parse statement: \"") + statement +
                                   QStringLiteral("\".\nError: ") + outcome->GetError();
    }
    if (!outcome->GetMessages().isEmpty()) {
      qWarning().noquote() << QStringLiteral("Warning while parsing statement: \"") + statement +
                                  QStringLiteral("\".\nWarning: ") + outcome->GetMessages().join(QLatin1Char('\n'));
    }
    delete outcome;
  }
  return expression;
}

QVariant Interpreter::Evaluate(const QString& statement, IDataPeer* peer, QObject* receiver, const char* slot,
                               const QString& package, QObject* widget, QObject* topWidget,
                               IParsingResult** result) const {
  qDebug().noquote() << QStringLiteral("Interpreter::Evaluate statement: '") + statement + QLatin1Char('\'');
  // The tree is deleted on return, but the interest its variables registered stays with the peer.
  std::unique_ptr<IExpression> expression(
      CreateStatement(statement, peer, receiver, slot, true, package, widget, topWidget, result));
  // A blank statement and a failed parse both end here as an invalid variant.
  if (!expression) return QVariant();
  return expression->Retrieve();
}

QVariant Interpreter::Evaluate(const QString& statement, IParsingResult** result) {
  QMutexLocker lock(&m_mutex);
  return Evaluate(statement, m_peer, m_receiver, m_slot, QString(), nullptr, nullptr, result);
}

IExpression* Interpreter::CreateStatement(const QString& statement, bool readOnly, IParsingResult** result) {
  QMutexLocker lock(&m_mutex);
  return CreateStatement(statement, m_peer, m_receiver, m_slot, readOnly, QString(), nullptr, nullptr, result);
}

}  // namespace blueprinter
