#pragma once
// Process-wide designer-mode flag: true only when a form-design tool initialised the collection.
#include "loom/widgets/LoomWidgetsExport.h"

LOOMWIDGETS_EXPORT bool IsDesignerMode();
LOOMWIDGETS_EXPORT void SetDesignerMode(bool on);
