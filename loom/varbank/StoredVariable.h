/*
 * Declares the holder that owns its value, so it has no provider, accepts every writer and does
 * not by itself keep a record alive.
 */
#pragma once

#include "loom/varbank/IVariableDataHandler.h"

// A holder that keeps the value itself; element keys reach one element of a
// list, string list, hash or map inside it.
class StoredVariable : public IVariableDataHandler {
 public:
  StoredVariable() = default;
  explicit StoredVariable(const QVariant& value) : m_value(value) {}
  // SharedVariable keeps the address of this reference for as long as it has the holder. Changes
  // must therefore assign to m_value in place, never move the value elsewhere.
  const QVariant& Value() const { return m_value; }

  bool IsProvider(const IDataPeer*) const override { return false; }
  bool AcceptsWriter(const IDataPeer*) const override { return true; }
  int Kind() const override { return KindStored; }
  // The clone is a separate holder owned by the caller; later writes to one do not show in the
  // other.
  IVariableDataHandler* Clone() const override { return new StoredVariable(m_value); }
  IVariableDataHandler* Merge(const IVariableDataHandler* other) override;
  QVariant GetValue(const QVariant& parameters, const QVariant& defaultValue) const override;
  bool SetValue(const IDataPeer* peer, const QVariant& parameters, const QVariant& value, bool* changed,
                QVariant* newValue) override;
  bool IncreaseValue(const IDataPeer* peer, bool* changed, QVariant* newValue) override;
  bool RemoveElement(const IDataPeer* peer, const QVariant& parameters, bool* changed, QVariant* newValue) override;
  bool KeepsAlive() const override { return false; }
  QString ToString() const override;

 private:
  QVariant m_value;
};
