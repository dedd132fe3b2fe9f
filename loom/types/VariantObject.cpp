#include "loom/types/VariantObject.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QVariantHash>
#include <QVariantMap>

VariantObject::VariantObject() = default;

VariantObject::VariantObject(const VariantObject& other) : QObject(), m_value(other.ToVariant()) {
  Expose();
}

VariantObject::VariantObject(const QVariant& value) : m_value(value) { Expose(); }

VariantObject::~VariantObject() = default;

void VariantObject::Expose() {
  const int type = m_value.typeId();
  if (type == QMetaType::QVariantMap) {
    const QVariantMap map = m_value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) setProperty(it.key().toUtf8().constData(), it.value());
    return;
  }
  if (type == QMetaType::QVariantHash) {
    const QVariantHash hash = m_value.toHash();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) setProperty(it.key().toUtf8().constData(), it.value());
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
    QVariantMap map;
    QVariantHash hash;
    for (const QByteArray& name : dynamicPropertyNames()) {
      const QString key = QString::fromUtf8(name);
      map.insert(key, property(name.constData()));
      hash.insert(key, property(name.constData()));
    }
    return type == QMetaType::QVariantMap ? QVariant(map) : QVariant(hash);
  }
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
