#pragma once

#include <QObject>

#include "loom/evalon/EvalonExport.h"
#include "loom/evalon/IParser.h"

class IDataPeer;

namespace Evalon {

// A parser whose "TopWidget" and "Widget" name the two objects given and whose
// variables are read and written through dataPeer (null: no variables). With
// live set, its trees watch their properties and variables for changes.
// Null only when memory runs out.
EVALON_EXPORT IParser* CreateExpressionParser(QObject* topWidget, QObject* widget, IDataPeer* dataPeer, bool live);
// Deletes the parser (null is fine) and answers true; trees it made stay valid.
EVALON_EXPORT bool DeleteExpressionParser(IParser* parser);

}  // namespace Evalon
