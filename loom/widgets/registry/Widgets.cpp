#include "loom/widgets/registry/Widgets.h"

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/ShieldIcon.h"

Widgets::Widgets() { PrepareShieldIcon(); }

void Widgets::Initialize(bool designerMode) {
  SetDesignerMode(designerMode);
  PrepareShieldIcon();
  // A design tool shows a placeholder where this system has no shield picture.
  if (designerMode && !HasShieldIcon()) SetShieldIcon(QStringLiteral(":Graphics/shieldPlaceHolder"));
}
