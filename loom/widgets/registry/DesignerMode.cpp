/*
 * Holds one flag, false until SetDesignerMode first sets it true.
 */
#include "loom/widgets/registry/DesignerMode.h"

namespace {
bool g_designerMode = false;
}

bool IsDesignerMode() { return g_designerMode; }
void SetDesignerMode(bool on) { g_designerMode = on; }
