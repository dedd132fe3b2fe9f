/*
 * Hands out cells from a mutex-guarded free list, the last returned first, and allocates when the
 * list is empty.
 */
#include "loom/varbank/ValueCell.h"

#include <QMutex>

namespace {

QBasicMutex g_poolMutex;
ValueCell* g_free = nullptr;

}  // namespace

ValueCell* ValueCell::Take() {
  {
    QMutexLocker lock(&g_poolMutex);
    if (ValueCell* cell = g_free) {
      g_free = cell->m_nextFree;
      cell->m_nextFree = nullptr;
      return cell;
    }
  }
  return new ValueCell;
}

const ValueCell* ValueCell::None() {
  static const ValueCell none;
  return &none;
}

void ValueCell::Give(ValueCell* cell) {
  if (!cell) return;
  // Marked before it is listed, so Take hands out a cell without a number.
  cell->Write(false, 0);
  QMutexLocker lock(&g_poolMutex);
  cell->m_nextFree = g_free;
  g_free = cell;
}
