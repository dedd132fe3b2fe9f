#pragma once
// The collection's own designer-mode flag: a form-design tool switches it on
// through Initialize(true), and the backup point list then shows sample rows.
namespace hln {

bool IsDesignerMode();
void SetDesignerMode(bool on);

}  // namespace hln
