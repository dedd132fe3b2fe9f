/*
 * Reads and changes a value held in a QVariant, either whole or one element of it. Classify
 * decides from the key and the current value's type which of these is meant, and GetValue,
 * SetValue and RemoveElement branch on its answer. An element is changed by copying the container
 * out, editing the copy and assigning it back, so a refusal on the way leaves the value untouched.
 * The changing methods first report "no change" and report the new value only once they have
 * succeeded.
 */
#include "loom/varbank/StoredVariable.h"

#include <QDebug>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

namespace {

// Whole stands for a key that is an invalid QVariant; Invalid stands for a key that does not fit
// the value's type.
enum class KeyKind { Whole, ListIndex, HashKey, MapKey, Invalid };

bool IsList(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

// Qt judges the key's conversion by its type alone, so any text counts as an
// index on a list (a non-numeric one reads as 0).
KeyKind Classify(const QVariant& key, const QVariant& value) {
  if (!key.isValid()) return KeyKind::Whole;
  // The value's type decides as much as the key: an int 7 is an index on a list but the text key
  // "7" on a hash or map. On a plain number, or on a value not yet set, a valid key ends as
  // Invalid.
  if (IsList(value) && key.canConvert(QMetaType::fromType<int>())) return KeyKind::ListIndex;
  if (key.canConvert(QMetaType::fromType<QString>())) {
    if (value.typeId() == QMetaType::QVariantHash) return KeyKind::HashKey;
    if (value.typeId() == QMetaType::QVariantMap) return KeyKind::MapKey;
  }
  return KeyKind::Invalid;
}

// Either pointer may be null. Without a change newValue is not written, so after a refusal the
// caller's variable keeps what it held.
void Report(bool* changed, QVariant* newValue, bool didChange, const QVariant& value) {
  if (changed) *changed = didChange;
  if (newValue && didChange) *newValue = value;
}

}  // namespace

// Another stored holder leaves this one and its value in place; the offered value is not taken
// over. A requestable one replaces it through a clone that the caller must own. Null means
// refused.
IVariableDataHandler* StoredVariable::Merge(const IVariableDataHandler* other) {
  if (!other) return nullptr;
  if (other->Kind() == KindStored) return this;
  if (other->Kind() == KindRequestable) return other->Clone();
  return nullptr;
}

QVariant StoredVariable::GetValue(const QVariant& parameters, const QVariant& defaultValue) const {
  switch (Classify(parameters, m_value)) {
    case KeyKind::Whole:
      // The default is not used here: a value that was never set comes back as an invalid
      // QVariant.
      return m_value;
    case KeyKind::ListIndex: {
      const int index = parameters.toInt();
      if (m_value.typeId() == QMetaType::QStringList) {
        const QStringList list = m_value.toStringList();
        return index >= 0 && index < list.size() ? QVariant(list.at(index)) : defaultValue;
      }
      const QVariantList list = m_value.toList();
      return index >= 0 && index < list.size() ? list.at(index) : defaultValue;
    }
    case KeyKind::HashKey: {
      const QVariantHash hash = m_value.toHash();
      auto it = hash.constFind(parameters.toString());
      return it == hash.constEnd() ? defaultValue : it.value();
    }
    case KeyKind::MapKey: {
      const QVariantMap map = m_value.toMap();
      auto it = map.constFind(parameters.toString());
      return it == map.constEnd() ? defaultValue : it.value();
    }
    case KeyKind::Invalid:
      break;
  }
  qCritical().noquote() << "StoredVariable::GetValue The element " << parameters
                        << " cannot be get from " << m_value;
  return defaultValue;
}

bool StoredVariable::SetValue(const IDataPeer*, const QVariant& parameters, const QVariant& value, bool* changed,
                              QVariant* newValue) {
  Report(changed, newValue, false, QVariant());
  switch (Classify(parameters, m_value)) {
    case KeyKind::Whole:
      m_value = value;
      break;
    case KeyKind::ListIndex: {
      const int index = parameters.toInt();
      // A string list stays one only while the new element can become text. Otherwise the code
      // below turns the whole value into a QVariantList, which can hold any element.
      if (m_value.typeId() == QMetaType::QStringList && value.canConvert(QMetaType::fromType<QString>())) {
        QStringList list = m_value.toStringList();
        // An index equal to the size appends: with 3 elements, 0 to 2 replace, 3 appends, and 4 or
        // -1 is refused, so no gaps arise.
        if (index < 0 || index > list.size()) return false;
        if (index == list.size()) list.append(value.toString());
        else list[index] = value.toString();
        m_value = list;
        break;
      }
      QVariantList list = m_value.toList();
      if (index < 0 || index > list.size()) return false;
      if (index == list.size()) list.append(value);
      else list[index] = value;
      m_value = list;
      break;
    }
    case KeyKind::HashKey: {
      QVariantHash hash = m_value.toHash();
      hash.insert(parameters.toString(), value);
      m_value = hash;
      break;
    }
    case KeyKind::MapKey: {
      QVariantMap map = m_value.toMap();
      map.insert(parameters.toString(), value);
      m_value = map;
      break;
    }
    case KeyKind::Invalid:
      qCritical().noquote() << "StoredVariable::SetValue The element " << parameters << " of "
                            << static_cast<const void*>(&m_value) << " cannot be set";
      return false;
  }
  // Success counts as a change even if the value written equals the old one, and newValue receives
  // the whole container, not the element.
  Report(changed, newValue, true, m_value);
  return true;
}

bool StoredVariable::RemoveElement(const IDataPeer*, const QVariant& parameters, bool* changed, QVariant* newValue) {
  Report(changed, newValue, false, QVariant());
  switch (Classify(parameters, m_value)) {
    case KeyKind::Whole:
      // The value as a whole cannot be removed this way.
      return false;
    case KeyKind::ListIndex: {
      const int index = parameters.toInt();
      if (m_value.typeId() == QMetaType::QStringList) {
        QStringList list = m_value.toStringList();
        // Unlike in SetValue, an index equal to the size is refused, as there is nothing to
        // remove. Later elements move down by one.
        if (index < 0 || index >= list.size()) return false;
        list.removeAt(index);
        m_value = list;
      } else {
        QVariantList list = m_value.toList();
        if (index < 0 || index >= list.size()) return false;
        list.removeAt(index);
        m_value = list;
      }
      break;
    }
    case KeyKind::HashKey: {
      QVariantHash hash = m_value.toHash();
      // A key that is not there is a refusal, with changed left false.
      if (hash.remove(parameters.toString()) == 0) return false;
      m_value = hash;
      break;
    }
    case KeyKind::MapKey: {
      QVariantMap map = m_value.toMap();
      if (map.remove(parameters.toString()) == 0) return false;
      m_value = map;
      break;
    }
    case KeyKind::Invalid:
      qCritical().noquote() << "StoredVariable::SetValue The element " << parameters
                            << " cannot be removed from " << static_cast<const void*>(&m_value);
      return false;
  }
  Report(changed, newValue, true, m_value);
  return true;
}

bool StoredVariable::IncreaseValue(const IDataPeer*, bool* changed, QVariant* newValue) {
  Report(changed, newValue, false, QVariant());
  // An unset or null value passes and counts from 0, so the first call gives 1. The result is an
  // int whatever the type was before.
  if (m_value.isValid() && !m_value.isNull() && !m_value.canConvert(QMetaType::fromType<int>())) return false;
  // Past the largest int the count wraps around to the smallest, as
  // two's-complement arithmetic does, instead of overflowing.
  m_value = QVariant(static_cast<int>(static_cast<unsigned>(m_value.toInt()) + 1u));
  Report(changed, newValue, true, m_value);
  return true;
}

QString StoredVariable::ToString() const {
  return QStringLiteral("StoredVariable(") + m_value.toString() + QLatin1Char(')');
}
