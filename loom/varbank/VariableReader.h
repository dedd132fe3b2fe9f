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
  VariableValue() {}
  VariableValue(const VariableValue&) = delete;
  VariableValue& operator=(const VariableValue&) = delete;
  ~VariableValue() { Clear(); }

  bool IsDouble() const { return m_form == Form::Double; }
  double Double() const { return m_number; }
  // Only for a value that is not a double.
  const QVariant& Variant() const { return *Held(); }
  QVariant ToVariant() const { return IsDouble() ? QVariant(m_number) : *Held(); }

 private:
  friend class VariableReader;
  enum class Form : unsigned char { None, Double, Variant, Pending };

  void Clear() {
    if (m_form == Form::Variant) Held()->~QVariant();
    m_form = Form::None;
  }
  void SetDouble(double value) {
    Clear();
    m_form = Form::Double;
    m_number = value;
  }
  template <typename V>
  void SetVariant(V&& value) {
    Clear();
    new (m_storage) QVariant(std::forward<V>(value));
    m_form = Form::Variant;
  }
  const QVariant* Held() const { return std::launder(reinterpret_cast<const QVariant*>(m_storage)); }
  QVariant* Held() { return std::launder(reinterpret_cast<QVariant*>(m_storage)); }

  Form m_form = Form::None;
  double m_number = 0;
  // A pending read keeps the provider's holder here until it is asked.
  IVariableDataHandler* m_request = nullptr;
  alignas(QVariant) unsigned char m_storage[sizeof(QVariant)];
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
  // Fills values[0 .. Count()-1] in the order of the identifiers.
  void Read(VariableValue* values) const;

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
