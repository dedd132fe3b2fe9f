#pragma once
// The Qt plug-in interface of a widget collection: the control layer asks each
// loaded collection for the widgets of a form by their class names.
#include <QObject>
#include <QString>
#include <QtPlugin>

#include "loom/types/LoomPluginIds.h"

class QWidget;
class IInternalGuiLoader;

class IWidgets {
 public:
  virtual ~IWidgets() = default;
  // The new widget with its object name set, or null when the collection does not
  // know className. The caller owns the widget (through its Qt parent when given).
  virtual QObject* CreateWidget(const QString& className, QWidget* parent, const QString& objectName,
                                IInternalGuiLoader* loader) = 0;
  // Only a form-design tool calls this; true switches widgets to sample data.
  virtual void Initialize(bool designerMode) = 0;
};

Q_DECLARE_INTERFACE(IWidgets, LOOM_IWIDGETS_IID)
