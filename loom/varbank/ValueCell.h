#pragma once

#include <QtGlobal>
#include <atomic>

// The number a record holds, published for readers that take no lock: a
// record writes its cell under the store's write lock whenever its value or
// holder changes, as a sequence lock over atomics (odd while a write is in
// progress). Cells are never freed, only handed to the next record, so a
// reader that still has the cell of a deleted record reads valid memory; it
// learns from the store's record generation that the cell is no longer the
// variable's.
class ValueCell {
 public:
  static ValueCell* Take();
  // Marks the cell as holding no number and keeps it for the next record.
  static void Give(ValueCell* cell);

  // Writers are serialized by the store's write lock.
  void Write(bool isNumber, double number) {
    const quint32 sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_isNumber.store(isNumber, std::memory_order_relaxed);
    m_number.store(number, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
  }

  // True with the number when the cell held one, read whole; false when it
  // holds none or a write was under way.
  bool Read(double* number) const {
    const quint32 sequence = m_sequence.load(std::memory_order_acquire);
    if (sequence & 1) return false;
    const bool isNumber = m_isNumber.load(std::memory_order_relaxed);
    const double value = m_number.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!isNumber || m_sequence.load(std::memory_order_relaxed) != sequence) return false;
    *number = value;
    return true;
  }

 private:
  ValueCell() = default;

  std::atomic<quint32> m_sequence{0};
  std::atomic<bool> m_isNumber{false};
  std::atomic<double> m_number{0};
  ValueCell* m_nextFree = nullptr;  // guarded by the pool's mutex
};
