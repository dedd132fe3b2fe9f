#pragma once

#include <QList>
#include <QVariant>
#include <atomic>
#include <memory>
#include <new>

#include "loom/types/VariableIdentifier.h"
#include "loom/varbank/VarbankExport.h"

class IDataPeer;
class DataPeer;
class IVariableDataHandler;
class SharedVariable;

// One value read by a VariableReader: a double kept as a number, any other
// value as its variant.
class VariableValue {
 public:
  bool IsDouble() const { return m_form == Form::Double; }
  double Double() const { return m_number; }
  // Only for a value that is not a double.
  const QVariant& Variant() const { return *Held(); }
  QVariant ToVariant() const { return IsDouble() ? QVariant(m_number) : *Held(); }

 private:
  friend class VariableReader;
  friend class VariableValues;
  enum class Form : unsigned char { Double, Variant, Pending };

  const QVariant* Held() const { return std::launder(reinterpret_cast<const QVariant*>(m_storage)); }
  QVariant* Held() { return std::launder(reinterpret_cast<QVariant*>(m_storage)); }

  Form m_form;
  double m_number;
  // A pending read keeps the provider's holder here until it is asked.
  IVariableDataHandler* m_request;
  alignas(QVariant) unsigned char m_storage[sizeof(QVariant)];
};

// The values of one read, room for a few of them on the stack. Nothing is
// set up before the read fills every value.
class VariableValues {
 public:
  explicit VariableValues(int count)
      : m_count(count),
        m_values(count <= kInline ? reinterpret_cast<VariableValue*>(m_inline)
                                  : static_cast<VariableValue*>(::operator new(sizeof(VariableValue) * count))) {}
  ~VariableValues() {
    if (m_variants)
      for (int i = 0; i < m_count; ++i)
        if (m_values[i].m_form == VariableValue::Form::Variant) m_values[i].Held()->~QVariant();
    if (m_count > kInline) ::operator delete(m_values);
  }
  VariableValues(const VariableValues&) = delete;
  VariableValues& operator=(const VariableValues&) = delete;

  int Count() const { return m_count; }
  // True when every value read is a double.
  bool AllDoubles() const { return m_variants == 0; }
  const VariableValue& operator[](int i) const { return m_values[i]; }

 private:
  friend class VariableReader;
  static constexpr int kInline = 8;

  void SetDouble(int i, double value) {
    m_values[i].m_form = VariableValue::Form::Double;
    m_values[i].m_number = value;
  }
  template <typename V>
  void SetVariant(int i, V&& value) {
    new (m_values[i].m_storage) QVariant(std::forward<V>(value));
    m_values[i].m_form = VariableValue::Form::Variant;
    ++m_variants;
  }

  int m_count;
  int m_variants = 0;
  VariableValue* m_values;
  alignas(VariableValue) unsigned char m_inline[sizeof(VariableValue) * kInline];
};

// Reads a fixed list of variables of one data peer, every call afresh, as
// GetValue would one by one: kept values are copied under a single shared
// lock of the store, and a requestable variable is still asked of its
// provider, after the lock is let go. The reader remembers where each record
// lives, never its value; a record created or deleted anywhere makes it look
// the records up again. It may be used from several threads at once.
class VARBANK_EXPORT VariableReader {
 public:
  VariableReader(IDataPeer* peer, const QList<VariableIdentifier>& identifiers);
  ~VariableReader();
  VariableReader(const VariableReader&) = delete;
  VariableReader& operator=(const VariableReader&) = delete;

  int Count() const { return static_cast<int>(m_identifiers.size()); }
  // Fills every value, made for Count() values, in the order of the identifiers.
  void Read(VariableValues& values) const;

 private:
  struct Location {
    std::atomic<quint64> generation{0};  // 0: never looked up
    std::atomic<SharedVariable*> record{nullptr};
  };

  IDataPeer* m_peer;
  DataPeer* m_dataPeer;  // the peer when it is the store's own kind, else null
  QList<VariableIdentifier> m_identifiers;
  std::unique_ptr<Location[]> m_locations;
};
