#pragma once
// Turns a raw value into user-facing text. The wording comes from shared
// variables that the localization files define, so each language brings its
// own units and phrases.
#include <QObject>
#include <QString>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;

class Formatter : public QObject {
  Q_OBJECT
 public:
  explicit Formatter(IDataPeer* peer);
  ~Formatter() override;

  // Publishes this formatter as a variable whose readers get the formatted
  // text of the parameters they pass.
  virtual bool Provide(const VariableIdentifier& identifier);
  virtual void StopProviding();
  virtual Formatter* Clone() const = 0;
  virtual QString FormatString(const QVariant& rawValue) = 0;
  // On the formatter's wording variables.
  virtual void Subscribe(QObject* receiver, const char* slot) = 0;
  virtual void Unsubscribe(QObject* receiver, const char* slot) = 0;

 signals:
  void FormatterUpdated(VariableIdentifier functionalityId, QVariant notificationValue);

 protected slots:
  QVariant FormatString(QVariant defaultValue, QVariant rawValue);

 protected:
  IDataPeer* peer;
  VariableIdentifier provided;
};
