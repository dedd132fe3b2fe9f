/*
 * Fills the object factory's table once per process, pairing each type number with a function that
 * makes an empty object for the factory to fill from text.
 */
#include "agent/selection/KWSelectionClasses.h"

#include <mutex>

#include "agent/records/C_KWDataUtils.h"
#include "agent/selection/C_KWBackupStrategy.h"
#include "agent/selection/C_KWChildInfo.h"
#include "agent/selection/C_KWFiltreExcludeExtension.h"
#include "agent/selection/C_KWFiltreExtension.h"
#include "agent/selection/C_KWFiltreSize.h"
#include "agent/selection/C_KWMultiSelection.h"
#include "agent/selection/C_KWVaultToRestore.h"

namespace {
template <class T>
I_KWSerialize* Make() {
  return new T();
}
}  // namespace

void RegisterSelectionClasses() {
  static std::once_flag once;
  // call_once makes a second thread wait until the first has finished, so no caller goes on with a
  // half-filled table.
  std::call_once(once, [] {
    // Each number must equal the type its class writes in its texts, or reading finds the wrong
    // class.
    C_KWDataUtils::RegisterClass(50, &Make<C_KWFiltreExtension>);
    C_KWDataUtils::RegisterClass(52, &Make<C_KWFiltreSize>);
    C_KWDataUtils::RegisterClass(53, &Make<C_KWFiltreExcludeExtension>);
    C_KWDataUtils::RegisterClass(200, &Make<C_KWMultiSelection>);
    C_KWDataUtils::RegisterClass(201, &Make<C_KWBackupStrategy>);
    C_KWDataUtils::RegisterClass(202, &Make<C_KWVaultToRestore>);
    C_KWDataUtils::RegisterClass(203, &Make<C_KWChildInfo>);
  });
}
