/*
 * Maps class names to creators through one map built on demand: registering and look-ups go
 * through TheRegistry, which creates the map if there is none, so registration works from static
 * constructors in any order.
 */
#include "loom/widgets/registry/WidgetRegistry.h"

#include <map>

#include <QtGlobal>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
using Registry = std::map<std::string, AbstractWidgetCreator*>;

// A plain pointer, zero before any constructor runs: registrations happen during
// static initialisation, in an order between source files that is not fixed.
Registry* g_registry = nullptr;

Registry& TheRegistry() {
  if (!g_registry) g_registry = new Registry;
  return *g_registry;
}
}  // namespace

void RegisterWidgetCreator(const std::string& className, AbstractWidgetCreator* creator) {
  Registry& registry = TheRegistry();
  // Checked first so that a clash can be reported; emplace would also keep the old entry, but
  // silently.
  if (registry.count(className)) {
    qWarning("%s", qPrintable(QStringLiteral("Widget ") + QString::fromStdString(className) +
                              QStringLiteral(" is already registered in this widget collection!")));
    return;
  }
  registry.emplace(className, creator);
}

namespace widgetregistry {

AbstractWidgetCreator* Find(const std::string& className) {
  Registry& registry = TheRegistry();
  auto it = registry.find(className);
  return it == registry.end() ? nullptr : it->second;
}

int Count() { return static_cast<int>(TheRegistry().size()); }

QStringList Names() {
  QStringList names;
  // The map iterates in key order, so the names come out sorted, with upper case before lower:
  // "Zoom" precedes "apple".
  for (const auto& entry : TheRegistry()) names.append(QString::fromStdString(entry.first));
  return names;
}

void Destroy() {
  if (!g_registry) return;
  g_registry->clear();
  delete g_registry;
  g_registry = nullptr;
}

}  // namespace widgetregistry
