#pragma once

#include <QtGlobal>
#include <atomic>
#include <bit>

// The number a record holds, published for readers that take no lock: a
// record writes its cell under the store's write lock whenever its value or
// holder changes. The number is one atomic word, so a reader never sees half
// of a write; a record that holds no double (or the one double whose bits are
// the mark) publishes the mark, which sends readers to the locked path. Cells
// are never freed, only handed to the next record, so a reader that still has
// the cell of a deleted record reads valid memory; it learns from the store's
// record generation that the cell is no longer the variable's.
class ValueCell {
 public:
  static ValueCell* Take();
  // Marks the cell as holding no number and keeps it for the next record.
  static void Give(ValueCell* cell);
  // A cell that never holds a number, for a variable without a record.
  static const ValueCell* None();

  // Writers are serialized by the store's write lock.
  void Write(bool isNumber, double number) {
    const quint64 bits = std::bit_cast<quint64>(number);
    m_bits.store(isNumber ? bits : kNoNumber, std::memory_order_release);
  }

  // True with the number when the cell holds one.
  bool Read(double* number) const {
    const quint64 bits = m_bits.load(std::memory_order_acquire);
    if (bits == kNoNumber) return false;
    *number = std::bit_cast<double>(bits);
    return true;
  }

 private:
  // A quiet NaN with a payload that arithmetic never makes from numbers; a
  // variable that holds exactly it is read through the lock like any value
  // that is no double.
  static constexpr quint64 kNoNumber = 0x7ff8'0000'4e6f'4e75ull;

  ValueCell() = default;

  std::atomic<quint64> m_bits{kNoNumber};
  ValueCell* m_nextFree = nullptr;  // guarded by the pool's mutex
};
