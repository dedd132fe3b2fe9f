#include "loom/varbank/VariableReader.h"

#include "loom/varbank/DataPeer.h"
#include "loom/varbank/SharedVariable.h"
#include "loom/varbank/ValueCell.h"
#include "loom/varbank/VariableAccessHandler.h"

VariableReader::VariableReader(IDataPeer* peer, const QList<VariableIdentifier>& identifiers)
    : m_peer(peer),
      m_dataPeer(dynamic_cast<DataPeer*>(peer)),
      m_identifiers(identifiers),
      m_locations(new Location[identifiers.size()]),
      m_count(static_cast<int>(identifiers.size())),
      m_recordGeneration(&VariableAccessHandler::s_recordGeneration) {
  for (qsizetype i = 0; i < identifiers.size(); ++i)
    m_locations[i].cell.store(ValueCell::None(), std::memory_order_relaxed);
}

VariableReader::~VariableReader() = default;

bool VariableReader::ReadNumbers(VariableValues& values) const {
  if (!ReadDoubles(values.m_numbers)) return false;
  for (int i = 0; i < Count(); ++i) values.m_forms[i] = VariableValues::Form::Double;
  return true;
}

void VariableReader::Read(VariableValues& values) const {
  const int count = Count();
  VariableAccessHandler* store = m_dataPeer ? m_dataPeer->Store() : nullptr;
  if (!store) {
    for (int i = 0; i < count; ++i) values.SetVariant(i, m_peer->GetValue(m_identifiers[i], QVariant()));
    return;
  }
  if (ReadNumbers(values)) return;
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
        location.cell.store(var ? var->Cell() : ValueCell::None(), std::memory_order_relaxed);
        location.generation.store(generation, std::memory_order_release);
      }
      if (var) {
        if (const QVariant* stored = var->StoredValue()) {
          if (stored->typeId() == QMetaType::Double) values.SetDouble(i, *static_cast<const double*>(stored->constData()));
          else values.SetVariant(i, *stored);
          continue;
        }
      }
      IVariableDataHandler* holder = var ? var->Holder() : nullptr;
      if (!var || (holder && holder->Kind() == IVariableDataHandler::KindRequestable)) {
        // A missing record is reported by the store's own read, and a provider's
        // thread may need the store meanwhile: both wait until the lock is let go.
        values.SetPending(i, var ? holder->Clone() : nullptr);
        pending = true;
      } else {
        values.SetVariant(i, holder ? holder->GetValue(QVariant(), QVariant()) : QVariant());
      }
    }
    // Every location is now that of this generation. Readers that overlap
    // under the shared lock see the same records and store the same.
    m_generation.store(generation, std::memory_order_release);
  }
  if (!pending) return;
  for (int i = 0; i < count; ++i) {
    if (values.m_forms[i] != VariableValues::Form::Pending) continue;
    std::unique_ptr<IVariableDataHandler> request(values.Request(i));
    values.SetVariant(i, request ? request->GetValue(QVariant(), QVariant())
                                 : store->GetValue(m_identifiers[i], QVariant(), QVariant()));
  }
}
