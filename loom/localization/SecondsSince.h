#pragma once
#include "loom/localization/Formatter.h"

// A number of seconds as a phrase counting seconds, minutes, hours or days.
class SecondsSince : public Formatter {
  Q_OBJECT
 public:
  explicit SecondsSince(IDataPeer* peer);
  Formatter* Clone() const override;
  QString FormatString(const QVariant& rawValue) override;
  void Subscribe(QObject* receiver, const char* slot) override;
  void Unsubscribe(QObject* receiver, const char* slot) override;
};
