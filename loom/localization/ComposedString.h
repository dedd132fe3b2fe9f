#pragma once
// A localized text with live placeholders: whenever a referenced variable (or
// a formatter's wording) changes, the text is composed again and written back.
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include "loom/localization/StringData.h"
#include "loom/localization/StringIdentifier.h"

class IDataPeer;

class ComposedString : public QObject {
  Q_OBJECT
 public:
  ComposedString(const QString& templateText, const QList<StringData>& parts, IDataPeer* peer,
                 const StringIdentifier& target);
  ~ComposedString() override;

  virtual QString Compose() const;
  virtual bool operator==(const ComposedString& other) const;
  virtual bool operator!=(const ComposedString& other) const { return !(*this == other); }
  virtual void UpdateString();
  virtual void UpdateMapElement();

 public slots:
  void OnNotify();

 private:
  QString templateText;
  QList<StringData> parts;
  IDataPeer* peer;
  StringIdentifier target;
  QMutex mutex;
  bool recomposePending = false;
};
