#pragma once

#include <QString>
#include <QVariant>

class IDataPeer;

// Keeps (or fetches) the value of one shared variable. Parameters are one
// element key, or an invalid variant for the whole value. Out arguments may be null.
class IVariableDataHandler {
 public:
  enum { KindStored = 0, KindRequestable = 1 };

  virtual ~IVariableDataHandler() {}
  virtual bool IsProvider(const IDataPeer* peer) const = 0;
  virtual bool AcceptsWriter(const IDataPeer* peer) const = 0;
  virtual int Kind() const = 0;
  virtual IVariableDataHandler* Clone() const = 0;
  // The holder to keep (this, or a new one the caller owns), or null.
  virtual IVariableDataHandler* Merge(const IVariableDataHandler* other) = 0;
  virtual QVariant GetValue(const QVariant& parameters, const QVariant& defaultValue) const = 0;
  virtual bool SetValue(const IDataPeer* peer, const QVariant& parameters, const QVariant& value, bool* changed,
                        QVariant* newValue) = 0;
  virtual bool IncreaseValue(const IDataPeer* peer, bool* changed, QVariant* newValue) = 0;
  virtual bool RemoveElement(const IDataPeer* peer, const QVariant& parameters, bool* changed,
                             QVariant* newValue) = 0;
  virtual bool KeepsAlive() const = 0;
  virtual QString ToString() const = 0;
};
