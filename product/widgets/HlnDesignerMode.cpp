/*
 * Keeps one process-wide flag, off at start, behind a getter and setter.
 */
#include "product/widgets/HlnDesignerMode.h"

namespace hln {
namespace {
bool g_designerMode = false;
}

bool IsDesignerMode() { return g_designerMode; }
void SetDesignerMode(bool on) { g_designerMode = on; }

}  // namespace hln
