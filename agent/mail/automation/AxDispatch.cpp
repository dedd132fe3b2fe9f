/*
 * Refuses property writes by default and unwraps an object that was passed as a call argument.
 */
#include "agent/mail/automation/AxDispatch.h"

namespace ax {

bool Dispatch::Put(const QString&, const QVariant&) { return false; }

DispatchPtr DispatchOf(const QVariant& v) {
  if (!v.isValid() || v.metaType() != QMetaType::fromType<DispatchRef>()) return nullptr;
  return v.value<DispatchRef>().object;
}

}  // namespace ax
