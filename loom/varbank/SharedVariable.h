#pragma once

#include <QHash>
#include <QObject>
#include <memory>

#include "loom/types/VariableIdentifier.h"
#include "loom/varbank/IVariableDataHandler.h"

class IDataPeer;
class ValueCell;

// One shared variable of the store: its owner, its references and its value
// holder. The store guards every record with its table lock.
class SharedVariable : public QObject {
  Q_OBJECT
 public:
  SharedVariable(const VariableIdentifier& identifier, IVariableDataHandler* holder);
  ~SharedVariable() override;

  const VariableIdentifier& Identifier() const { return m_identifier; }
  IVariableDataHandler* Holder() const { return m_holder.get(); }
  // The value itself when the holder keeps it, else null; valid while the
  // table lock is held.
  const QVariant* StoredValue() const { return m_stored; }
  // The record's number for readers without a lock (see ValueCell).
  const ValueCell* Cell() const { return m_cell; }
  void EnsureHolder();

  bool TakeWriteAccess(const IDataPeer* peer);
  bool ReleaseWriteAccess(const IDataPeer* peer, bool quiet);
  void ReferenceOne(const IDataPeer* peer);
  bool DereferenceOne(const IDataPeer* peer);
  bool RemoveReferences(const IDataPeer* peer);
  bool CanWrite(const IDataPeer* peer, int flags);
  bool SetValueHandler(const IDataPeer* peer, const IVariableDataHandler* holder);
  bool StopProviding(const IDataPeer* peer);
  bool IsKeptAlive() const;
  QVariant GetValue(const QVariant& parameters, const QVariant& defaultValue) const;
  bool SetValue(const IDataPeer* peer, const QVariant& parameters, const QVariant& value, int flags,
                bool* changed, QVariant* newValue);
  bool IncreaseValue(const IDataPeer* peer, int flags, bool* changed, QVariant* newValue);
  bool RemoveElement(const IDataPeer* peer, const QVariant& parameters, int flags, bool* changed,
                     QVariant* newValue);

 public slots:
  void OnShowWarningMessage();

 private:
  void ReplaceHolder(IVariableDataHandler* holder);
  void Publish();

  VariableIdentifier m_identifier;
  std::unique_ptr<IVariableDataHandler> m_holder;
  const QVariant* m_stored = nullptr;  // follows m_holder
  ValueCell* m_cell;
  const IDataPeer* m_owner = nullptr;
  QHash<const IDataPeer*, int> m_references;
};
