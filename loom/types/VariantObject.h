#pragma once

#include <QMetaType>
#include <QObject>
#include <QVariant>

#include "loom/types/LoomTypesExport.h"

// An object view of a variant: the members of a map, a hash or a Qt gadget
// appear as the object's (dynamic) properties; writes through setProperty are
// folded back into the value by ToVariant().
class LOOMTYPES_EXPORT VariantObject : public QObject {
 public:
  VariantObject();
  VariantObject(const VariantObject& other);
  explicit VariantObject(const QVariant& value);
  ~VariantObject() override;

  QVariant ToVariant() const;

 private:
  void Expose();

  QVariant m_value;
};

Q_DECLARE_METATYPE(VariantObject)
