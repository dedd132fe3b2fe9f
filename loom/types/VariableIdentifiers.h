#pragma once

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include "loom/types/LoomTypesExport.h"
#include "loom/types/VariableIdentifier.h"

// A set of variable names; iteration follows the set's hash order.
class LOOMTYPES_EXPORT VariableIdentifiers : public QSet<VariableIdentifier> {
 public:
  VariableIdentifiers();
  VariableIdentifiers(const VariableIdentifiers& other);
  VariableIdentifiers(const QList<VariableIdentifier>& list);  // NOLINT

  virtual ~VariableIdentifiers();
  // Replaces the contents with the identifiers of text split at separator.
  virtual void Assign(const QString& text, const QString& separator);
  virtual QString ToString(const QString& separator) const;
  virtual VariableIdentifiers& operator=(const QList<VariableIdentifier>& list);

  VariableIdentifiers& operator=(const VariableIdentifiers& other);
};

Q_DECLARE_METATYPE(VariableIdentifiers)
