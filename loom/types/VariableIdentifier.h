#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "loom/types/LoomTypesExport.h"

// The name of a shared variable: "@" package ":" name, the package made of
// backslash-separated levels ("@Hoardline\Triggers:show"). The hash is computed
// once, because identifiers key every table of the data layer.
class LOOMTYPES_EXPORT VariableIdentifier {
 public:
  VariableIdentifier();
  VariableIdentifier(const QString& name, const QString& package);
  VariableIdentifier(const QString& text);  // NOLINT: the text form converts implicitly
  VariableIdentifier(const char* text);     // NOLINT
  explicit VariableIdentifier(const QVariant& text);
  VariableIdentifier(const VariableIdentifier& other);

  virtual ~VariableIdentifier();
  virtual VariableIdentifier& operator=(const VariableIdentifier& other);
  virtual bool operator==(const VariableIdentifier& other) const;
  virtual bool operator!=(const VariableIdentifier& other) const;
  virtual operator QVariant() const;
  virtual operator QString() const;
  virtual unsigned int GetHash() const;
  virtual QString GetName() const;
  virtual QString GetPackage() const;
  virtual QString ToString() const;

 private:
  void Parse(const QString& text);
  void ComputeHash();

  QString m_name;
  QString m_package;
  unsigned int m_hash = 0;
};

inline size_t qHash(const VariableIdentifier& id, size_t seed = 0) noexcept {
  return static_cast<size_t>(id.GetHash()) ^ seed;
}

Q_DECLARE_METATYPE(VariableIdentifier)
