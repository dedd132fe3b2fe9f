#pragma once
// The widget collection object that answers the control layer from the registry.
#include <QObject>
#include <QStringList>

#include "loom/control/IWidgets.h"

class WidgetFactory : public QObject, public IWidgets {
  Q_OBJECT
  Q_INTERFACES(IWidgets)

 public:
  WidgetFactory();
  // Frees the registry: after the collection object is gone nothing is creatable by name.
  ~WidgetFactory() override;

  QObject* CreateWidget(const QString& className, QWidget* parent, const QString& objectName,
                        IInternalGuiLoader* loader) override;
  void Initialize(bool designerMode) override;

  virtual int GetWidgetCount() const;
  virtual QStringList GetWidgetNames() const;
};
