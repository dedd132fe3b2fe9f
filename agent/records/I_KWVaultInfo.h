#pragma once
// A vault configuration: the small value object that says which vault is
// meant. It has two text forms: the serialised one that travels with objects,
// and the disk form that keys the vault-id registry.
#include <QString>

#include "agent/records/I_KWSerialize.h"

class I_KWVaultInfo : public I_KWSerialize {
 public:
  // The root of a local or remote vault, the source text of a mail or contact vault.
  virtual QString GetText() const = 0;
  virtual QString ToDisk() const = 0;
  virtual bool FromDisk(const QString& text) = 0;
};
