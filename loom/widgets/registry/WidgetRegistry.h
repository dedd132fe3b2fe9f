#pragma once
// The process-wide map from class name to creator, ordered by plain byte comparison.
#include <string>

#include <QStringList>

class AbstractWidgetCreator;

namespace widgetregistry {
// Null when the name is not registered; creates an empty registry when there is none.
AbstractWidgetCreator* Find(const std::string& className);
int Count();
QStringList Names();
// Empties and frees the registry; the next access starts a new, empty one.
void Destroy();
}  // namespace widgetregistry
