/*
 * Creates and deletes the parser behind the IParser interface, so callers need not name its class;
 * deletion relies on the interface's virtual destructor.
 */
#include "loom/evalon/Evalon.h"

#include <new>

#include "loom/evalon/Parser.h"

namespace Evalon {

// ---- exports -----------------------------------------------------------------------------------------

IParser* CreateExpressionParser(QObject* topWidget, QObject* widget, IDataPeer* dataPeer, bool live) {
  return new (std::nothrow) Parser(topWidget, widget, dataPeer, live);
}

bool DeleteExpressionParser(IParser* parser) {
  delete parser;
  return true;
}

}  // namespace Evalon
