/*
 * Presents the members of a variant as properties of a QObject and gathers them back into a
 * variant of the same type. Construction stores the value, and Expose sets a property for each map
 * or hash member or gadget property. ToVariant reads the properties back, relying on the stored
 * value for the type and the original keys. Values without members pass through unchanged.
 */
#include "loom/types/VariantObject.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QVariantHash>
#include <QVariantMap>

VariantObject::VariantObject() = default;

// Copies the other object's current property values, including later edits, and not the value it
// was built from.
VariantObject::VariantObject(const VariantObject& other) : QObject(), m_value(other.ToVariant()) {
  Expose();
}

VariantObject::VariantObject(const QVariant& value) : m_value(value) { Expose(); }

VariantObject::~VariantObject() = default;

namespace {

bool IsOwnProperty(const QObject& object, const QByteArray& name) {
  return object.metaObject()->indexOfProperty(name.constData()) >= 0;
}

QVariantMap Members(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
  QVariantMap map;
  const QVariantHash hash = value.toHash();
  for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
  return map;
}

}  // namespace

void VariantObject::Expose() {
  const int type = m_value.typeId();
  if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
    const QVariantMap members = Members(m_value);
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
      const QByteArray name = it.key().toUtf8();
      setProperty(name.constData(), it.value());
      // A declared property may convert what is written: a member "objectName" holding 5 reads
      // back as "5". Remembering that reading lets ToVariant return the original 5 as long as the
      // property is untouched.
      if (IsOwnProperty(*this, name)) m_shown.insert(it.key(), property(name.constData()));
    }
    return;
  }
  const QMetaObject* meta = m_value.metaType().metaObject();
  if (meta && (m_value.metaType().flags() & QMetaType::IsGadget)) {
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      const QMetaProperty prop = meta->property(i);
      setProperty(prop.name(), prop.readOnGadget(m_value.constData()));
    }
  }
}

QVariant VariantObject::ToVariant() const {
  const int type = m_value.typeId();
  if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
    const QList<QByteArray> dynamicNames = dynamicPropertyNames();
    const QVariantMap members = Members(m_value);
    QVariantMap map;
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
      const QByteArray name = it.key().toUtf8();
      if (IsOwnProperty(*this, name)) {
        const QVariant now = property(name.constData());
        map.insert(it.key(), now == m_shown.value(it.key()) ? it.value() : now);
      } else {
        // A member without a dynamic property holds an invalid value.
        map.insert(it.key(), dynamicNames.contains(name) ? property(name.constData()) : QVariant());
      }
    }
    // Dynamic properties set after construction join the result as new members.
    for (const QByteArray& name : dynamicNames) {
      const QString key = QString::fromUtf8(name);
      if (!map.contains(key)) map.insert(key, property(name.constData()));
    }
    if (type == QMetaType::QVariantMap) return map;
    QVariantHash hash;
    for (auto it = map.cbegin(); it != map.cend(); ++it) hash.insert(it.key(), it.value());
    return hash;
  }
  // Writing goes to a copy, so the stored value stays as it was and repeated calls start from the
  // same base.
  QVariant result = m_value;
  const QMetaObject* meta = result.metaType().metaObject();
  if (meta && (result.metaType().flags() & QMetaType::IsGadget)) {
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      const QMetaProperty prop = meta->property(i);
      if (prop.isWritable()) prop.writeOnGadget(result.data(), property(prop.name()));
    }
  }
  return result;
}
