#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "loom/declarations/IExpression.h"
#include "loom/types/VariableIdentifier.h"

class IDataPeer;

namespace blueprinter {

struct ExpressionEvaluator;
struct NumericProgram;

class Expression : public IExpression {
 public:
  explicit Expression(bool readOnly) : m_readOnly(readOnly) {}
  bool Assign(const QVariant&) override { return false; }
  bool IsReadOnly() const { return m_readOnly; }

  // The nodes whose numbers are worked out without building a variant for
  // every intermediate value; the rest evaluate through Retrieve.
  enum class Evaluation : unsigned char {
    Generic,
    Constant,
    Variable,
    Parentheses,
    Substract,
    Multiply,
    Divide,
    Smaller,
    Greater,
    EqualOrSmaller,
    EqualOrGreater,
  };

 protected:
  Expression(bool readOnly, Evaluation evaluation) : m_readOnly(readOnly), m_evaluation(evaluation) {}
  friend struct ExpressionEvaluator;

  bool m_readOnly;
  Evaluation m_evaluation = Evaluation::Generic;
};

class AtomicExpression : public Expression {
 public:
  AtomicExpression(IExpression* operand, bool readOnly)
      : Expression(readOnly), m_operand(operand), m_operandNode(dynamic_cast<Expression*>(operand)) {}

 protected:
  AtomicExpression(IExpression* operand, bool readOnly, Evaluation evaluation)
      : Expression(readOnly, evaluation), m_operand(operand), m_operandNode(dynamic_cast<Expression*>(operand)) {}
  friend struct ExpressionEvaluator;

  std::unique_ptr<IExpression> m_operand;
  Expression* m_operandNode;  // the operand when it is one of ours, else null
};

class BinaryExpression : public Expression {
 public:
  ~BinaryExpression() override;
  BinaryExpression(IExpression* left, IExpression* right, bool readOnly)
      : Expression(readOnly),
        m_left(left),
        m_right(right),
        m_leftNode(dynamic_cast<Expression*>(left)),
        m_rightNode(dynamic_cast<Expression*>(right)) {}

 protected:
  BinaryExpression(IExpression* left, IExpression* right, bool readOnly, Evaluation evaluation)
      : Expression(readOnly, evaluation),
        m_left(left),
        m_right(right),
        m_leftNode(dynamic_cast<Expression*>(left)),
        m_rightNode(dynamic_cast<Expression*>(right)) {}
  friend struct ExpressionEvaluator;

  std::unique_ptr<IExpression> m_left;
  std::unique_ptr<IExpression> m_right;
  Expression* m_leftNode;  // the operands when they are ours, else null
  Expression* m_rightNode;
  // A number operator's tree made flat on its first evaluation, or a mark
  // that it cannot be; null until then.
  std::atomic<NumericProgram*> m_program{nullptr};
};

class ExprConstant : public Expression {
 public:
  explicit ExprConstant(const QVariant& value);
  QVariant Retrieve() override { return m_value; }

 private:
  friend struct ExpressionEvaluator;

  QVariant m_value;
  // The value never changes, so its conversion to a number is made once.
  bool m_convertible;
  double m_number;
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
  friend struct ExpressionEvaluator;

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

#define NV_ATOMIC_NODE(Name, evaluation)                                                                  \
  class Name : public AtomicExpression {                                                                  \
   public:                                                                                                \
    Name(IExpression* operand, bool readOnly) : AtomicExpression(operand, readOnly, evaluation) {}        \
    QVariant Retrieve() override;                                                                         \
    bool Assign(const QVariant& value) override;                                                          \
  };
NV_ATOMIC_NODE(ExprParentheses, Evaluation::Parentheses)
NV_ATOMIC_NODE(ExprNot, Evaluation::Generic)
NV_ATOMIC_NODE(ExprExistence, Evaluation::Generic)
#undef NV_ATOMIC_NODE

#define NV_BINARY_NODE(Name, evaluation)                                      \
  class Name : public BinaryExpression {                                      \
   public:                                                                    \
    Name(IExpression* left, IExpression* right, bool readOnly)                \
        : BinaryExpression(left, right, readOnly, evaluation) {}              \
    QVariant Retrieve() override;                                             \
  };
NV_BINARY_NODE(ExprAdd, Evaluation::Generic)
NV_BINARY_NODE(ExprSubstract, Evaluation::Substract)
NV_BINARY_NODE(ExprMultiply, Evaluation::Multiply)
NV_BINARY_NODE(ExprDivide, Evaluation::Divide)
NV_BINARY_NODE(ExprEqual, Evaluation::Generic)
NV_BINARY_NODE(ExprNotEqual, Evaluation::Generic)
NV_BINARY_NODE(ExprSmaller, Evaluation::Smaller)
NV_BINARY_NODE(ExprGreater, Evaluation::Greater)
NV_BINARY_NODE(ExprEqualOrSmaller, Evaluation::EqualOrSmaller)
NV_BINARY_NODE(ExprEqualOrGreater, Evaluation::EqualOrGreater)
NV_BINARY_NODE(ExprAnd, Evaluation::Generic)
NV_BINARY_NODE(ExprOr, Evaluation::Generic)
NV_BINARY_NODE(ExprXor, Evaluation::Generic)
NV_BINARY_NODE(ExprNand, Evaluation::Generic)
NV_BINARY_NODE(ExprNor, Evaluation::Generic)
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

}  // namespace blueprinter
