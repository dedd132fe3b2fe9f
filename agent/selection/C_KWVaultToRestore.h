#pragma once
// The set of vaults to restore (type 202): each vault id once, with a value
// the caller gives meaning to. Keys and values are never negative.
#include <QHash>

#include "agent/records/I_KWSerialize.h"

class C_KWVaultToRestore : public I_KWSerialize {
 public:
  int32_t GetType() const override { return 202; }
  QString Serialize() const override;
  // Adds to the pairs already held.
  bool Unserialize(const QString& text) override;

  // Keeps the first value of a key; ignores negative keys and values.
  void Set(int32_t key, int32_t value);
  int32_t Value(int32_t key) const;
  int32_t KeyOf(int32_t value) const;

 private:
  QHash<int32_t, int32_t> m_map;
};
