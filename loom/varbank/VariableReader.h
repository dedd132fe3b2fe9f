#pragma once

#include <QList>
#include <QVariant>
#include <atomic>
#include <memory>
#include <new>

#include "loom/types/VariableIdentifier.h"
#include "loom/varbank/ValueCell.h"
#include "loom/varbank/VarbankExport.h"

class IDataPeer;
class DataPeer;
class IVariableDataHandler;
class SharedVariable;

// The values of one read. A double goes straight to the caller's array of
// numbers; any other value is kept as its variant beside it, room for a few
// of those on the stack. Nothing is set up before the read fills every value.
class VariableValues {
 public:
  VariableValues(int count, double* numbers)
      : m_count(count),
        m_numbers(numbers),
        m_forms(count <= kInline ? m_inlineForms : new Form[count]),
        m_variants(count <= kInline ? reinterpret_cast<Slot*>(m_inlineVariants)
                                    : static_cast<Slot*>(::operator new(sizeof(Slot) * count))) {}
  ~VariableValues() {
    if (m_variantCount)
      for (int i = 0; i < m_count; ++i)
        if (m_forms[i] == Form::Variant) Held(i)->~QVariant();
    if (m_count > kInline) {
      delete[] m_forms;
      ::operator delete(m_variants);
    }
  }
  VariableValues(const VariableValues&) = delete;
  VariableValues& operator=(const VariableValues&) = delete;

  int Count() const { return m_count; }
  // True when every value read is a double.
  bool AllDoubles() const { return m_variantCount == 0; }
  bool IsDouble(int i) const { return m_forms[i] == Form::Double; }
  double Double(int i) const { return m_numbers[i]; }
  // Only for a value that is not a double.
  const QVariant& Variant(int i) const { return *std::launder(reinterpret_cast<const QVariant*>(m_variants[i].bytes)); }

 private:
  friend class VariableReader;
  static constexpr int kInline = 8;
  enum class Form : unsigned char { Double, Variant, Pending };
  struct Slot {
    alignas(QVariant) unsigned char bytes[sizeof(QVariant)];
  };

  QVariant* Held(int i) { return std::launder(reinterpret_cast<QVariant*>(m_variants[i].bytes)); }
  void SetDouble(int i, double value) {
    m_forms[i] = Form::Double;
    m_numbers[i] = value;
  }
  template <typename V>
  void SetVariant(int i, V&& value) {
    new (m_variants[i].bytes) QVariant(std::forward<V>(value));
    m_forms[i] = Form::Variant;
    ++m_variantCount;
  }
  // A pending read keeps the provider's holder (or null for a missing
  // record) in its variant's room until it is asked.
  void SetPending(int i, IVariableDataHandler* request) {
    m_forms[i] = Form::Pending;
    *reinterpret_cast<IVariableDataHandler**>(m_variants[i].bytes) = request;
  }
  IVariableDataHandler* Request(int i) const {
    return *reinterpret_cast<IVariableDataHandler* const*>(m_variants[i].bytes);
  }

  int m_count;
  int m_variantCount = 0;
  double* m_numbers;
  Form* m_forms;
  Slot* m_variants;
  Form m_inlineForms[kInline];
  Slot m_inlineVariants[kInline];
};

// Reads a fixed list of variables of one data peer, every call afresh, as
// GetValue would one by one. When every variable holds a double, the numbers
// are read from the records' cells without any lock (see ValueCell); else
// kept values are copied under a single shared lock of the store, and a
// requestable variable is still asked of its provider, after the lock is let
// go. The reader remembers where each record lives, never its value; a record
// created or deleted anywhere makes it look the records up again. It may be
// used from several threads at once.
class VARBANK_EXPORT VariableReader {
 public:
  VariableReader(IDataPeer* peer, const QList<VariableIdentifier>& identifiers);
  ~VariableReader();
  VariableReader(const VariableReader&) = delete;
  VariableReader& operator=(const VariableReader&) = delete;

  int Count() const { return static_cast<int>(m_identifiers.size()); }
  // Fills every value, made for Count() values, in the order of the identifiers.
  void Read(VariableValues& values) const;
  // The quick part of Read alone: true with every number written to
  // numbers[0..Count()) when every variable holds a double and was looked up
  // since the last record was created or deleted; false otherwise, with the
  // numbers left undefined (Read then takes the locked path). Inline, so that
  // the caller's own code reads the cells.
  bool ReadDoubles(double* numbers) const {
    const quint64 generation = m_recordGeneration->load(std::memory_order_acquire);
    if (m_generation.load(std::memory_order_acquire) != generation) return false;
    const Location* locations = m_locations.get();
    for (int i = 0; i < m_count; ++i)
      if (!locations[i].cell.load(std::memory_order_relaxed)->Read(&numbers[i])) return false;
    // A record created or deleted meanwhile may have taken a cell over.
    return m_recordGeneration->load(std::memory_order_acquire) == generation;
  }

 private:
  struct Location {
    std::atomic<quint64> generation{0};  // 0: never looked up
    std::atomic<SharedVariable*> record{nullptr};
    std::atomic<const ValueCell*> cell{nullptr};
  };

  bool ReadNumbers(VariableValues& values) const;

  IDataPeer* m_peer;
  DataPeer* m_dataPeer;  // the peer when it is the store's own kind, else null
  QList<VariableIdentifier> m_identifiers;
  std::unique_ptr<Location[]> m_locations;
  int m_count;
  const std::atomic<quint64>* m_recordGeneration;  // the stores' record generation
  // The record generation at which every location was last looked up
  // together (0: never), so that the quick read checks one number, not one
  // for each variable.
  mutable std::atomic<quint64> m_generation{0};
};
