#pragma once

#include <QMetaType>
#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include "loom/types/LoomTypesExport.h"

// An object view of a variant: the members of a map, a hash or a Qt gadget
// appear as the object's (dynamic) properties; writes through setProperty are
// folded back into the value by ToVariant(). Every member comes back, also
// one holding an invalid value (no dynamic property can hold one) and one
// named like a property of QObject itself ("objectName"), which keeps its
// own value and type until it is written.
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
  // What the object's own properties showed right after members named like
  // them were exposed, to tell whether they were written since.
  QVariantMap m_shown;
};

Q_DECLARE_METATYPE(VariantObject)
