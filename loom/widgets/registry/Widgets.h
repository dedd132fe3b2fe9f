#pragma once
// The library's plug-in object: the widget collection the control layer loads.
#include "loom/widgets/registry/WidgetFactory.h"

class Widgets : public WidgetFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID LOOM_IWIDGETS_IID)
  Q_INTERFACES(IWidgets)

 public:
  Widgets();
  void Initialize(bool designerMode) override;
};
