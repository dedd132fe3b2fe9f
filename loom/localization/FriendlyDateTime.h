#pragma once
#include "loom/localization/Formatter.h"

// A date-time as "Today, 14:05"-style wording, or the day part alone.
class FriendlyDateTime : public Formatter {
  Q_OBJECT
 public:
  FriendlyDateTime(IDataPeer* peer, bool dateOnly);
  Formatter* Clone() const override;
  QString FormatString(const QVariant& rawValue) override;
  void Subscribe(QObject* receiver, const char* slot) override;
  void Unsubscribe(QObject* receiver, const char* slot) override;

 private:
  QString Word(const QString& name, const QString& english) const;
  bool dateOnly;
};
