#pragma once
// Creatable classes: each has one static creator in its own source file, which
// registers itself under the class name while the library loads.
#include <new>
#include <string>

#include "loom/widgets/LoomWidgetsExport.h"

class QWidget;

class AbstractWidgetCreator {
 public:
  virtual ~AbstractWidgetCreator() = default;
  virtual QWidget* create(QWidget* parent) = 0;
};

// Adds a creator under className; a name that is present already keeps its first
// creator and the clash is reported as a warning. The registry never owns creators.
LOOMWIDGETS_EXPORT void RegisterWidgetCreator(const std::string& className, AbstractWidgetCreator* creator);

template <class T>
class WidgetCreator : public AbstractWidgetCreator {
 public:
  explicit WidgetCreator(const char* className) { RegisterWidgetCreator(className, this); }
  QWidget* create(QWidget* parent) override { return new (std::nothrow) T(parent); }
};
