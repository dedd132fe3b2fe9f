/*
 * Turns statement text into an expression tree or straight into its value. The longer overloads
 * take the peer, receiver and widgets with each call, while the shorter ones leave that context to
 * the implementation.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include "loom/declarations/BlueprinterExport.h"
#include "loom/declarations/IExpression.h"
#include "loom/declarations/IParsingResult.h"

class IDataPeer;

namespace blueprinter {

class BLUEPRINTER_EXPORT IInterpreter {
 public:
  virtual ~IInterpreter() {}
  virtual QVariant Evaluate(const QString& statement, IDataPeer* peer, QObject* receiver, const char* slot,
                            const QString& package, QObject* widget, QObject* topWidget,
                            IParsingResult** result) const = 0;
  virtual QVariant Evaluate(const QString& statement, IParsingResult** result) = 0;
  // The caller owns the returned tree and deletes it, and likewise the parsing result stored
  // through the last argument.
  virtual IExpression* CreateStatement(const QString& statement, IDataPeer* peer, QObject* receiver,
                                       const char* slot, bool readOnly, const QString& package, QObject* widget,
                                       QObject* topWidget, IParsingResult** result) const = 0;
  virtual IExpression* CreateStatement(const QString& statement, bool readOnly, IParsingResult** result) = 0;
};

}  // namespace blueprinter
