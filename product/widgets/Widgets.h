#pragma once
// The product's widget collection: the plug-in object the control layer loads
// beside the framework's widget library and asks for the product's widgets.
#include <QObject>

#include "loom/control/IWidgets.h"

class Widgets : public QObject, public IWidgets {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID LOOM_IWIDGETS_IID)
  Q_INTERFACES(IWidgets)

 public:
  QObject* CreateWidget(const QString& className, QWidget* parent, const QString& objectName,
                        IInternalGuiLoader* loader) override;
  void Initialize(bool designerMode) override;
};
