#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "loom/declarations/IExpression.h"
#include "loom/types/VariableIdentifier.h"

class IDataPeer;

class Expression : public IExpression {
 public:
  explicit Expression(bool readOnly) : m_readOnly(readOnly) {}
  bool Assign(const QVariant&) override { return false; }
  bool IsReadOnly() const { return m_readOnly; }

 protected:
  bool m_readOnly;
};

class AtomicExpression : public Expression {
 public:
  AtomicExpression(IExpression* operand, bool readOnly) : Expression(readOnly), m_operand(operand) {}

 protected:
  std::unique_ptr<IExpression> m_operand;
};

class BinaryExpression : public Expression {
 public:
  BinaryExpression(IExpression* left, IExpression* right, bool readOnly)
      : Expression(readOnly), m_left(left), m_right(right) {}

 protected:
  std::unique_ptr<IExpression> m_left;
  std::unique_ptr<IExpression> m_right;
};

class ExprConstant : public Expression {
 public:
  explicit ExprConstant(const QVariant& value) : Expression(true), m_value(value) {}
  QVariant Retrieve() override { return m_value; }

 private:
  QVariant m_value;
};

// A shared variable read and written through a data peer. Interest is
// registered at construction (a subscription with a receiver, else a
// reference) and stays with the peer after the node goes.
class ExprVariable : public Expression {
 public:
  ExprVariable(IDataPeer* peer, const VariableIdentifier& identifier, QObject* receiver, const char* slot,
               bool readOnly);
  QVariant Retrieve() override;
  bool Assign(const QVariant& value) override;

 private:
  IDataPeer* m_peer;
  VariableIdentifier m_identifier;
};

// A property of a widget; without an object (a missing start or descendant)
// reads give an invalid value and writes fail.
class ExprObjectProperty : public Expression {
 public:
  ExprObjectProperty(QObject* object, const QString& property, bool readOnly)
      : Expression(readOnly), m_object(object), m_property(property) {}
  QVariant Retrieve() override;
  bool Assign(const QVariant& value) override;
  virtual QString GetPropertyName() const { return m_property; }
  virtual QObject* GetObject() const { return m_object; }

 private:
  QObject* m_object;
  QString m_property;
};

#define NV_ATOMIC_NODE(Name)                                                              \
  class Name : public AtomicExpression {                                                  \
   public:                                                                                \
    Name(IExpression* operand, bool readOnly) : AtomicExpression(operand, readOnly) {}    \
    QVariant Retrieve() override;                                                         \
    bool Assign(const QVariant& value) override;                                          \
  };
NV_ATOMIC_NODE(ExprParentheses)
NV_ATOMIC_NODE(ExprNot)
NV_ATOMIC_NODE(ExprExistence)
#undef NV_ATOMIC_NODE

#define NV_BINARY_NODE(Name)                                                                                  \
  class Name : public BinaryExpression {                                                                      \
   public:                                                                                                    \
    Name(IExpression* left, IExpression* right, bool readOnly) : BinaryExpression(left, right, readOnly) {}   \
    QVariant Retrieve() override;                                                                             \
  };
NV_BINARY_NODE(ExprAdd)
NV_BINARY_NODE(ExprSubstract)
NV_BINARY_NODE(ExprMultiply)
NV_BINARY_NODE(ExprDivide)
NV_BINARY_NODE(ExprEqual)
NV_BINARY_NODE(ExprNotEqual)
NV_BINARY_NODE(ExprSmaller)
NV_BINARY_NODE(ExprGreater)
NV_BINARY_NODE(ExprEqualOrSmaller)
NV_BINARY_NODE(ExprEqualOrGreater)
NV_BINARY_NODE(ExprAnd)
NV_BINARY_NODE(ExprOr)
NV_BINARY_NODE(ExprXor)
NV_BINARY_NODE(ExprNand)
NV_BINARY_NODE(ExprNor)
#undef NV_BINARY_NODE

class ExprArray : public BinaryExpression {
 public:
  ExprArray(IExpression* collection, IExpression* index, bool readOnly)
      : BinaryExpression(collection, index, readOnly) {}
  QVariant Retrieve() override;
  bool Assign(const QVariant& value) override;
  virtual QVariant RetrieveFromMap(const QVariant& collection);
  virtual QVariant RetrieveFromList(const QVariant& collection);
};

class ExprProperty : public BinaryExpression {
 public:
  ExprProperty(IExpression* base, IExpression* key, bool readOnly) : BinaryExpression(base, key, readOnly) {}
  QVariant Retrieve() override;
  bool Assign(const QVariant& value) override;
};
