#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "loom/declarations/BlueprinterExport.h"
#include "loom/declarations/IExpression.h"

class IDataPeer;

namespace blueprinter {

// Binds one property of one widget to an expression. The widget is held by
// guarded pointer: once it is destroyed, Update and Save do nothing and
// answer false (a change may still arrive as a queued call after that).
class BLUEPRINTER_EXPORT Declaration : public QObject {
  Q_OBJECT
 public:
  Declaration(IExpression* expression, QObject* widget);
  ~Declaration() override;

  // Owned from now on; a previous expression is deleted.
  void SetExpression(IExpression* expression);
  IExpression* GetExpression() const { return m_expression; }

  virtual bool Save() = 0;
  virtual QObject* GetWidget();

 signals:
  void Updated();

 public slots:
  virtual bool Update(bool updateToInvalid) = 0;
  void Update() { Update(true); }

 protected:
  IExpression* m_expression;
  QPointer<QObject> m_widget;
};

// Writes the expression's value into a widget property: a text or number as
// it is, a file name of an image property as the image loaded from it.
class BLUEPRINTER_EXPORT DeclProperty : public Declaration {
  Q_OBJECT
 public:
  DeclProperty(QObject* widget, const QString& propertyName);
  DeclProperty(IExpression* expression, QObject* widget, const QString& propertyName);

  using Declaration::Update;
  bool Save() override;
  bool Update(bool updateToInvalid) override;
  virtual bool SetValue(const QVariant& value);
  virtual bool SetPixmap(const QVariant& value);

  const QString& GetPropertyName() const { return m_propertyName; }
  // Not owned; the expression reads and writes its variables through it.
  void SetDataPeer(IDataPeer* peer) { m_peer = peer; }
  IDataPeer* GetDataPeer() const { return m_peer; }
  static bool IsImageProperty(const QString& propertyName);

 public slots:
  void OnNotifyDeclaration();

 private:
  // The widget's property as QObject::property and setProperty find it by
  // name, looked up once: every update reads it and most write it.
  QVariant ReadProperty() const;
  // Whether the property already holds the value, as comparing the variants
  // would tell; a text property and a text value compare as texts, without
  // a variant built for the current text.
  bool HoldsValue(const QVariant& value) const;
  void WriteProperty(const QVariant& value);
  const QMetaProperty* StaticProperty() const;

  mutable QMetaProperty m_property;
  mutable const QMetaObject* m_propertyOf = nullptr;
  QString m_propertyName;
  QByteArray m_name;  // the property name as Qt takes it
  // Fixed by the name: an image property loads files, a "visible" one is
  // written even when unchanged.
  bool m_image;
  bool m_alwaysWrite;
  IDataPeer* m_peer = nullptr;
  bool m_applied = false;
  // Set while this declaration writes its property and tells its readers;
  // a cycle of declarations reaching it again then stops here.
  bool m_updating = false;
  bool m_cycleReported = false;
};

}  // namespace blueprinter
