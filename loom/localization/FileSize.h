#pragma once
#include <QMutex>
#include <QVariantMap>

#include "loom/localization/Formatter.h"

// A byte count as a size with a unit. The unit templates ("%1 KB" under the
// exponent "10") are shared by every size formatter of the process.
class FileSize : public Formatter {
  Q_OBJECT
 public:
  explicit FileSize(IDataPeer* peer);
  ~FileSize() override;
  Formatter* Clone() const override;
  QString FormatString(const QVariant& rawValue) override;
  void Subscribe(QObject* receiver, const char* slot) override;
  void Unsubscribe(QObject* receiver, const char* slot) override;

  static VariableIdentifier PostfixesId();

 private slots:
  void UpdatePostfixes(VariableIdentifier identifier, QVariant value);

 private:
  struct CloneTag {};
  FileSize(IDataPeer* peer, CloneTag);
  void SubscribeOwn();
};
