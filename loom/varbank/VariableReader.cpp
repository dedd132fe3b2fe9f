#include "loom/varbank/VariableReader.h"

#include "loom/varbank/DataPeer.h"
#include "loom/varbank/SharedVariable.h"
#include "loom/varbank/VariableAccessHandler.h"

VariableReader::VariableReader(IDataPeer* peer, const QList<VariableIdentifier>& identifiers)
    : m_peer(peer),
      m_dataPeer(dynamic_cast<DataPeer*>(peer)),
      m_identifiers(identifiers),
      m_locations(new Location[identifiers.size()]) {}

VariableReader::~VariableReader() = default;

void VariableReader::Read(VariableValue* values) const {
  const int count = Count();
  VariableAccessHandler* store = m_dataPeer ? m_dataPeer->Store() : nullptr;
  if (!store) {
    for (int i = 0; i < count; ++i) values[i].SetVariant(m_peer->GetValue(m_identifiers[i], QVariant()));
    return;
  }
  bool pending = false;
  {
    TableLock::Reader lock(store->m_tableLock);
    // Records are created and deleted only under the write lock, so the
    // number cannot move while this lock is held.
    const quint64 generation = VariableAccessHandler::RecordGeneration();
    for (int i = 0; i < count; ++i) {
      Location& location = m_locations[i];
      SharedVariable* var;
      if (location.generation.load(std::memory_order_acquire) == generation) {
        var = location.record.load(std::memory_order_relaxed);
      } else {
        var = store->m_variables.value(m_identifiers[i]);
        location.record.store(var, std::memory_order_relaxed);
        location.generation.store(generation, std::memory_order_release);
      }
      VariableValue& value = values[i];
      if (!var) {
        // Missing: the store's own read says so in the log, after the lock.
        value.Clear();
        value.m_form = VariableValue::Form::Pending;
        value.m_request = nullptr;
        pending = true;
        continue;
      }
      if (const QVariant* stored = var->StoredValue()) {
        if (stored->typeId() == QMetaType::Double) value.SetDouble(*static_cast<const double*>(stored->constData()));
        else value.SetVariant(*stored);
        continue;
      }
      IVariableDataHandler* holder = var->Holder();
      if (!holder) {
        value.SetVariant(QVariant());
      } else if (holder->Kind() != IVariableDataHandler::KindRequestable) {
        value.SetVariant(holder->GetValue(QVariant(), QVariant()));
      } else {
        // The provider's thread may need the store meanwhile: ask it without the lock.
        value.Clear();
        value.m_form = VariableValue::Form::Pending;
        value.m_request = holder->Clone();
        pending = true;
      }
    }
  }
  if (!pending) return;
  for (int i = 0; i < count; ++i) {
    VariableValue& value = values[i];
    if (value.m_form != VariableValue::Form::Pending) continue;
    std::unique_ptr<IVariableDataHandler> request(value.m_request);
    value.m_request = nullptr;
    value.m_form = VariableValue::Form::None;
    value.SetVariant(request ? request->GetValue(QVariant(), QVariant())
                             : store->GetValue(m_identifiers[i], QVariant(), QVariant()));
  }
}
