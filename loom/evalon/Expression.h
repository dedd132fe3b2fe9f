#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>

#include "loom/evalon/IExpression.h"
#include "loom/types/VariableIdentifier.h"

class IDataPeer;

namespace Evalon {

// The common part of every node: the node to tell about changes of this one
// (its parent in a parsed tree) and whether writes are refused.
class Expression : public IExpression {
 public:
  explicit Expression(bool readOnly) : m_readOnly(readOnly) {}
  bool IsReadOnly() override { return m_readOnly; }
  virtual void SetListener(Expression* listener) { m_listener = listener; }
  // Passes a change up: the listener hears it with this node as the source.
  virtual void NotifyChanged(Expression* source);
  virtual QString ToString() = 0;

 protected:
  Expression* m_listener = nullptr;
  bool m_readOnly;
};

class Constant : public Expression {
 public:
  explicit Constant(const QVariant& value) : Expression(true), m_value(value) {}
  QVariant Evaluate() override { return m_value; }
  QString ToString() override;

 private:
  QVariant m_value;
};

// Owns one operand and listens to it.
class UnaryExpression : public Expression {
 public:
  UnaryExpression(Expression* operand, bool readOnly);

 protected:
  std::unique_ptr<Expression> m_operand;
};

class BinaryExpression : public Expression {
 public:
  BinaryExpression(Expression* left, Expression* right, bool readOnly);

 protected:
  QString Format(const char* form);
  std::unique_ptr<Expression> m_left;
  std::unique_ptr<Expression> m_right;
};

class Not : public UnaryExpression {
 public:
  explicit Not(Expression* operand) : UnaryExpression(operand, operand->IsReadOnly()) {}
  QVariant Evaluate() override;
  bool Assign(const QVariant& value) override;
  QString ToString() override { return QStringLiteral("(NOT %1)").arg(m_operand->ToString()); }
};

class Existence : public UnaryExpression {
 public:
  explicit Existence(Expression* operand) : UnaryExpression(operand, true) {}
  QVariant Evaluate() override { return QVariant(m_operand->Evaluate().isValid()); }
  QString ToString() override { return QStringLiteral("(HASVALUE %1)").arg(m_operand->ToString()); }
};

#define EVALON_BINARY_NODE(Name, form)                                            \
  class Name : public BinaryExpression {                                          \
   public:                                                                        \
    Name(Expression* left, Expression* right) : BinaryExpression(left, right, true) {} \
    QVariant Evaluate() override;                                                 \
    QString ToString() override { return Format(form); }                          \
  };
EVALON_BINARY_NODE(Add, "(%1 + %2)")
EVALON_BINARY_NODE(And, "(%1 AND %2)")
EVALON_BINARY_NODE(Or, "(%1 OR %2)")
EVALON_BINARY_NODE(Xor, "(%1 XOR %2)")
EVALON_BINARY_NODE(Nand, "(%1 NAND %2)")
EVALON_BINARY_NODE(Nor, "(%1 NOR %2)")
EVALON_BINARY_NODE(Equals, "(%1 = %2)")
EVALON_BINARY_NODE(NotEquals, "(%1 != %2)")
EVALON_BINARY_NODE(Greater, "(%1 > %2)")
EVALON_BINARY_NODE(Smaller, "(%1 < %2)")
EVALON_BINARY_NODE(EqualOrGreater, "(%1 >= %2)")
EVALON_BINARY_NODE(EqualOrSmaller, "(%1 <= %2)")
#undef EVALON_BINARY_NODE

// An element of a list (by index), a map (by key) or a variant object (by
// property name); writes replace the element and write the whole base back.
class Element : public BinaryExpression {
 public:
  Element(Expression* base, Expression* key) : BinaryExpression(base, key, base->IsReadOnly()) {}
  QVariant Evaluate() override;
  bool Assign(const QVariant& value) override;
  QString ToString() override { return Format("(%1[%2])"); }
};

// A property of an object. The object is held by guarded pointer: once it is
// destroyed the binding reads an invalid value and refuses writes. When live
// and valid it filters the object's events to hear of dynamic-property changes.
class PropertyBinding : public QObject, public Expression {
  Q_OBJECT
 public:
  PropertyBinding(QObject* object, const QString& propertyName, bool readOnly, bool live);
  ~PropertyBinding() override;
  QVariant Evaluate() override;
  bool Assign(const QVariant& value) override;
  QString ToString() override { return m_propertyName; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QObject> m_object;
  QString m_propertyName;
  QByteArray m_name;  // the property name as Latin-1, as Qt takes it
  bool m_valid;
  bool m_watching;
};

// A shared variable read and written through a data peer. When live it
// subscribes itself for the variable's changes and tells its listener of
// each one, except the echo of its own last write.
class SharedVariableBinding : public QObject, public Expression {
  Q_OBJECT
 public:
  SharedVariableBinding(const VariableIdentifier& identifier, IDataPeer* dataPeer, bool readOnly, bool live);
  ~SharedVariableBinding() override;
  QVariant Evaluate() override;
  bool Assign(const QVariant& value) override;
  QString ToString() override { return m_identifier.ToString(); }

 public slots:
  void OnNotify(VariableIdentifier identifier, QVariant value);

 private:
  VariableIdentifier m_identifier;
  IDataPeer* m_dataPeer;
  bool m_live;
  QVariant m_lastWritten;
};

// Equality as the variant type of the original toolkit defined it: numbers
// compare as numbers, other values after converting the right one to the
// left one's type.
bool VariantEquals(const QVariant& left, const QVariant& right);

}  // namespace Evalon
