/*
 * Creates widgets by class name through the registry's creators and passes the remaining calls on
 * to the registry and the designer-mode flag.
 */
#include "loom/widgets/registry/WidgetFactory.h"

#include <QWidget>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/registry/WidgetRegistry.h"

WidgetFactory::WidgetFactory() : QObject(nullptr) {}

// The registry is process-wide, so this empties it for every other factory object too.
WidgetFactory::~WidgetFactory() { widgetregistry::Destroy(); }

QObject* WidgetFactory::CreateWidget(const QString& className, QWidget* parent, const QString& objectName,
                                     IInternalGuiLoader*) {
  AbstractWidgetCreator* creator = widgetregistry::Find(className.toStdString());
  if (!creator) return nullptr;
  QWidget* widget = creator->create(parent);
  // WidgetCreator allocates with nothrow new, so null from it means that memory ran out.
  if (!widget) return nullptr;
  widget->setObjectName(objectName);
  return widget;
}

void WidgetFactory::Initialize(bool designerMode) { SetDesignerMode(designerMode); }

int WidgetFactory::GetWidgetCount() const { return widgetregistry::Count(); }

QStringList WidgetFactory::GetWidgetNames() const { return widgetregistry::Names(); }
