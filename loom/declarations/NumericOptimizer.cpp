#include "loom/declarations/NumericOptimizer.h"

#include <QList>
#include <array>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "loom/declarations/Expression.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/VariableReader.h"

namespace blueprinter {

namespace {

// canConvert to double, answered at once for the types met every day.
bool ConvertibleVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return false;
    case QMetaType::Double: case QMetaType::Int: case QMetaType::Bool: case QMetaType::QString:
    case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
      return true;
    default:
      return Convertible(v);
  }
}

const QVariant kNoValue;

}  // namespace

// A value on its way up a tree. A number worked out by an operator stays a
// double (or the bool of a comparison) until a variant is asked for; any other
// value is a variant, borrowed from a constant or held for this evaluation.
// Nothing outlives one evaluation.
class EvaluatedValue {
 public:
  enum class Form : unsigned char { Double, Bool, Variant };

  EvaluatedValue() {}
  EvaluatedValue(const EvaluatedValue&) = delete;
  EvaluatedValue& operator=(const EvaluatedValue&) = delete;
  ~EvaluatedValue() {
    if (m_holding) Held()->~QVariant();
  }

  void SetDouble(double value) {
    m_form = Form::Double;
    m_numeric = true;
    m_number = value;
  }
  void SetBool(bool value) {
    m_form = Form::Bool;
    m_numeric = true;
    m_number = value ? 1 : 0;
  }
  void Borrow(const QVariant& value) { m_variant = &value; }
  void Borrow(const QVariant& value, double number) {
    m_variant = &value;
    m_numeric = true;
    m_number = number;
  }
  // Takes the variant that make() returns, built in place.
  template <typename Make>
  void Hold(Make&& make) {
    m_variant = new (m_storage) QVariant(make());
    m_holding = true;
  }
  // A held double is read once here, so operators skip the conversion call.
  void NoteDouble() {
    if (m_variant->typeId() == QMetaType::Double) {
      m_numeric = true;
      m_number = *static_cast<const double*>(m_variant->constData());
    }
  }

  bool IsConvertible() const { return m_numeric || ConvertibleVariant(*m_variant); }
  double Number() const { return m_numeric ? m_number : m_variant->toDouble(); }
  // Only for a value that is not convertible, which is always a variant.
  const QVariant& Variant() const { return *m_variant; }

  QVariant Take() {
    switch (m_form) {
      case Form::Double: return QVariant(m_number);
      case Form::Bool: return QVariant(m_number != 0);
      case Form::Variant: break;
    }
    return m_holding ? std::move(*Held()) : *m_variant;
  }

 private:
  QVariant* Held() { return std::launder(reinterpret_cast<QVariant*>(m_storage)); }

  Form m_form = Form::Variant;
  bool m_numeric = false;  // m_number holds the value's toDouble and the value is convertible
  bool m_holding = false;
  double m_number = 0;
  const QVariant* m_variant = nullptr;
  alignas(QVariant) unsigned char m_storage[sizeof(QVariant)];
};

struct QuickNode;

// A tree of number operators over convertible constants and the variables of
// one peer, made flat. All its variables are read together at the start of an
// evaluation, in the order the tree would read them; when they all turn out
// convertible, the operators work on plain doubles in a frame laid out as the
// constants, then the variables, then one result per operator, in the order
// the tree works them out.
struct NumericProgram {
  enum class Op : unsigned char { Substract, Multiply, Divide, Smaller, Greater, EqualOrSmaller, EqualOrGreater };
  struct Step {
    Op op;
    unsigned left;  // frame places
    unsigned right;
  };
  std::vector<double> constants;
  std::vector<Step> steps;
  bool comparison = false;
  std::unique_ptr<VariableReader> reader;

  int variables = 0;
  int frameSize = 0;
  // A program of constants alone has one result for ever, worked out once.
  bool folded = false;
  double result = 0;
  // A small program with variables first tries the read of doubles alone,
  // into an array of fixed size, and works its operators out as a tree of
  // functions made for each operator and the kinds of its operands.
  bool quick = false;
  std::vector<QuickNode> quickNodes;  // the root last
};

// How an operator of a quick tree finds an operand.
enum class QuickOperandKind : unsigned char { Variable, Constant, Node };

union QuickOperand {
  unsigned variable;  // place in the numbers read
  double constant;
  const QuickNode* node;
};

struct QuickNode {
  double (*evaluate)(const QuickNode& node, const double* variables);
  QuickOperand left;
  QuickOperand right;
};

constexpr int kQuickVariables = 16;
constexpr size_t kQuickNodes = 16;

template <QuickOperandKind kind>
inline double QuickValue(const QuickOperand& operand, const double* variables) {
  if constexpr (kind == QuickOperandKind::Variable)
    return variables[operand.variable];
  else if constexpr (kind == QuickOperandKind::Constant)
    return operand.constant;
  else
    return operand.node->evaluate(*operand.node, variables);
}

// The same operations as the program's steps (a comparison gives 1 or 0).
template <NumericProgram::Op op>
inline double Apply(double l, double r) {
  using Op = NumericProgram::Op;
  if constexpr (op == Op::Substract)
    return l - r;
  else if constexpr (op == Op::Multiply)
    return l * r;
  else if constexpr (op == Op::Divide)
    return l / r;
  else if constexpr (op == Op::Smaller)
    return l < r ? 1 : 0;
  else if constexpr (op == Op::Greater)
    return l > r ? 1 : 0;
  else if constexpr (op == Op::EqualOrSmaller)
    return l <= r ? 1 : 0;
  else
    return l >= r ? 1 : 0;
}

// The left operand is worked out first, as the tree does.
template <NumericProgram::Op op, QuickOperandKind left, QuickOperandKind right>
double QuickEvaluate(const QuickNode& node, const double* variables) {
  const double l = QuickValue<left>(node.left, variables);
  const double r = QuickValue<right>(node.right, variables);
  return Apply<op>(l, r);
}

using QuickFunction = double (*)(const QuickNode&, const double*);

template <NumericProgram::Op op, QuickOperandKind left>
constexpr std::array<QuickFunction, 3> QuickRow() {
  return {&QuickEvaluate<op, left, QuickOperandKind::Variable>,
          &QuickEvaluate<op, left, QuickOperandKind::Constant>,
          &QuickEvaluate<op, left, QuickOperandKind::Node>};
}

template <NumericProgram::Op op>
constexpr std::array<std::array<QuickFunction, 3>, 3> QuickTable() {
  return {QuickRow<op, QuickOperandKind::Variable>(), QuickRow<op, QuickOperandKind::Constant>(),
          QuickRow<op, QuickOperandKind::Node>()};
}

// Indexed by the operator, then the kinds of the left and right operands.
constexpr std::array<std::array<std::array<QuickFunction, 3>, 3>, 7> kQuickFunctions = {
    QuickTable<NumericProgram::Op::Substract>(),
    QuickTable<NumericProgram::Op::Multiply>(),
    QuickTable<NumericProgram::Op::Divide>(),
    QuickTable<NumericProgram::Op::Smaller>(),
    QuickTable<NumericProgram::Op::Greater>(),
    QuickTable<NumericProgram::Op::EqualOrSmaller>(),
    QuickTable<NumericProgram::Op::EqualOrGreater>()};

inline double QuickResult(const NumericProgram& program, const double* variables) {
  const QuickNode& root = program.quickNodes.back();
  return root.evaluate(root, variables);
}

namespace {

// Marks a tree that cannot become a program.
NumericProgram g_notNumeric;

// The values read for one evaluation of a program, in the tree's order.
struct Preread {
  const VariableValues& values;
  int next = 0;
};

// Room for a few numbers on the stack, the heap past it; left unset.
template <typename T, int kInline>
class Scratch {
 public:
  explicit Scratch(int count) : m_count(count) {
    m_items = count <= kInline ? reinterpret_cast<T*>(m_inline) : static_cast<T*>(::operator new(sizeof(T) * count));
    if constexpr (!std::is_trivially_default_constructible_v<T>)
      for (int i = 0; i < count; ++i) new (m_items + i) T;
  }
  ~Scratch() {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (int i = 0; i < m_count; ++i) m_items[i].~T();
    if (m_count > kInline) ::operator delete(m_items);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* Get() { return m_items; }

 private:
  int m_count;
  T* m_items;
  alignas(T) unsigned char m_inline[sizeof(T) * kInline];
};

}  // namespace

struct ExpressionEvaluator {
  static void Evaluate(IExpression* node, Expression* own, EvaluatedValue& out, Preread* preread = nullptr);

  template <typename Op>
  static void Arithmetic(BinaryExpression* node, EvaluatedValue& out, Op op, Preread* preread) {
    EvaluatedValue l;
    EvaluatedValue r;
    Evaluate(node->m_left.get(), node->m_leftNode, l, preread);
    Evaluate(node->m_right.get(), node->m_rightNode, r, preread);
    if (l.IsConvertible() || r.IsConvertible()) {
      out.SetDouble(op(l.Number(), r.Number()));
      return;
    }
    out.Hold([&] { return QVariant(QStringLiteral("%1%2").arg(l.Variant().toString(), r.Variant().toString())); });
  }

  template <typename Op>
  static void Comparison(BinaryExpression* node, EvaluatedValue& out, Op op, Preread* preread) {
    EvaluatedValue l;
    EvaluatedValue r;
    Evaluate(node->m_left.get(), node->m_leftNode, l, preread);
    Evaluate(node->m_right.get(), node->m_rightNode, r, preread);
    if (l.IsConvertible() || r.IsConvertible()) out.SetBool(op(l.Number(), r.Number()));
    else out.Borrow(kNoValue);
  }

  static QVariant Retrieve(Expression* node) {
    EvaluatedValue value;
    Evaluate(node, node, value);
    return value.Take();
  }

  // ---- programs ----

  enum class Walk { Done, NotNumeric };

  struct Compiler {
    // A frame place while the program grows: its kind and number among its kind.
    enum class Kind : unsigned char { Constant, Variable, Result };
    struct Place {
      Kind kind;
      unsigned index;
    };
    struct PendingStep {
      NumericProgram::Op op;
      Place left;
      Place right;
    };

    NumericProgram& program;
    QList<VariableIdentifier> identifiers;
    std::vector<PendingStep> steps;
    IDataPeer* peer = nullptr;

    Walk Add(Expression* own, Place& place) {
      using E = Expression::Evaluation;
      using Op = NumericProgram::Op;
      if (!own) return Walk::NotNumeric;
      switch (own->m_evaluation) {
        case E::Constant: {
          auto* constant = static_cast<ExprConstant*>(own);
          if (!constant->m_convertible) return Walk::NotNumeric;
          place = {Kind::Constant, static_cast<unsigned>(program.constants.size())};
          program.constants.push_back(constant->m_number);
          return Walk::Done;
        }
        case E::Variable: {
          auto* variable = static_cast<ExprVariable*>(own);
          if (!variable->m_peer || (peer && variable->m_peer != peer)) return Walk::NotNumeric;
          peer = variable->m_peer;
          place = {Kind::Variable, static_cast<unsigned>(identifiers.size())};
          identifiers.append(variable->m_identifier);
          return Walk::Done;
        }
        case E::Parentheses: return Add(static_cast<AtomicExpression*>(own)->m_operandNode, place);
        case E::Substract: return Binary(own, Op::Substract, place);
        case E::Multiply: return Binary(own, Op::Multiply, place);
        case E::Divide: return Binary(own, Op::Divide, place);
        case E::Smaller: return Binary(own, Op::Smaller, place);
        case E::Greater: return Binary(own, Op::Greater, place);
        case E::EqualOrSmaller: return Binary(own, Op::EqualOrSmaller, place);
        case E::EqualOrGreater: return Binary(own, Op::EqualOrGreater, place);
        case E::Generic: break;
      }
      return Walk::NotNumeric;
    }

    Walk Binary(Expression* own, NumericProgram::Op op, Place& place) {
      auto* node = static_cast<BinaryExpression*>(own);
      if (node->m_program.load(std::memory_order_acquire) == &g_notNumeric) return Walk::NotNumeric;
      Place left;
      Place right;
      if (Add(node->m_leftNode, left) == Walk::Done && Add(node->m_rightNode, right) == Walk::Done) {
        place = {Kind::Result, static_cast<unsigned>(steps.size())};
        steps.push_back({op, left, right});
        return Walk::Done;
      }
      // Every operator above the part that is not numeric fails alike: say so
      // once, so that none of them walks its tree again.
      NumericProgram* none = nullptr;
      node->m_program.compare_exchange_strong(none, &g_notNumeric, std::memory_order_acq_rel);
      return Walk::NotNumeric;
    }

    void MakeQuick() {
      program.quickNodes.resize(steps.size());
      // An operator over two constants has the same value at every
      // evaluation: it is worked out here, once, and its parent reads it as a
      // constant.
      std::vector<bool> constant(steps.size(), false);
      auto operand = [&](Place place, QuickOperand& out) {
        switch (place.kind) {
          case Kind::Constant:
            out.constant = program.constants[place.index];
            return QuickOperandKind::Constant;
          case Kind::Variable:
            out.variable = place.index;
            return QuickOperandKind::Variable;
          case Kind::Result:
            break;
        }
        const QuickNode& inner = program.quickNodes[place.index];
        if (constant[place.index]) {
          out.constant = inner.evaluate(inner, nullptr);
          return QuickOperandKind::Constant;
        }
        out.node = &inner;
        return QuickOperandKind::Node;
      };
      for (size_t i = 0; i < steps.size(); ++i) {
        QuickNode& node = program.quickNodes[i];
        const QuickOperandKind left = operand(steps[i].left, node.left);
        const QuickOperandKind right = operand(steps[i].right, node.right);
        node.evaluate = kQuickFunctions[static_cast<size_t>(steps[i].op)][static_cast<size_t>(left)]
                                       [static_cast<size_t>(right)];
        constant[i] = left == QuickOperandKind::Constant && right == QuickOperandKind::Constant;
      }
      program.quick = true;
    }

    void Finish() {
      const unsigned constants = static_cast<unsigned>(program.constants.size());
      const unsigned results = constants + static_cast<unsigned>(identifiers.size());
      auto at = [&](Place place) {
        switch (place.kind) {
          case Kind::Constant: return place.index;
          case Kind::Variable: return constants + place.index;
          case Kind::Result: break;
        }
        return results + place.index;
      };
      program.steps.reserve(steps.size());
      for (const PendingStep& step : steps) program.steps.push_back({step.op, at(step.left), at(step.right)});
      using Op = NumericProgram::Op;
      const Op last = program.steps.back().op;
      program.comparison = last == Op::Smaller || last == Op::Greater || last == Op::EqualOrSmaller ||
                           last == Op::EqualOrGreater;
      if (!identifiers.isEmpty()) program.reader = std::make_unique<VariableReader>(peer, identifiers);
      program.variables = static_cast<int>(identifiers.size());
      program.frameSize = static_cast<int>(program.constants.size() + program.steps.size()) + program.variables;
      if (program.reader && program.variables <= kQuickVariables && steps.size() <= kQuickNodes)
        MakeQuick();
      if (program.variables == 0) {
        Scratch<double, 24> frame(program.frameSize);
        program.result = Execute(program, frame.Get());
        program.folded = true;
      }
    }
  };

  static NumericProgram* ProgramOf(BinaryExpression* node) {
    NumericProgram* program = node->m_program.load(std::memory_order_acquire);
    if (program) return program;
    return Compile(node);
  }

  // Trees nest as deep as the parser allows, and every level of a tree
  // that is no program passes through the functions above: the parts with
  // big frames stay out of them.
  [[gnu::noinline]] static NumericProgram* Compile(BinaryExpression* node) {
    auto made = std::make_unique<NumericProgram>();
    Compiler compiler{*made, {}, {}, nullptr};
    Compiler::Place root;
    if (compiler.Add(node, root) != Walk::Done) return &g_notNumeric;
    compiler.Finish();
    NumericProgram* none = nullptr;
    if (node->m_program.compare_exchange_strong(none, made.get(), std::memory_order_acq_rel)) return made.release();
    return none;  // another thread was first
  }

  // The value of a number operator: through its program when it has one.
  static void EvaluateOperator(BinaryExpression* node, EvaluatedValue& out, Preread* preread) {
    using E = Expression::Evaluation;
    NumericProgram* program = preread ? &g_notNumeric : ProgramOf(node);
    if (program != &g_notNumeric) {
      Run(*program, node, out);
      return;
    }
    switch (node->m_evaluation) {
      case E::Substract: return Arithmetic(node, out, std::minus<double>(), preread);
      case E::Multiply: return Arithmetic(node, out, std::multiplies<double>(), preread);
      case E::Divide: return Arithmetic(node, out, std::divides<double>(), preread);
      case E::Smaller: return Comparison(node, out, std::less<double>(), preread);
      case E::Greater: return Comparison(node, out, std::greater<double>(), preread);
      case E::EqualOrSmaller: return Comparison(node, out, std::less_equal<double>(), preread);
      case E::EqualOrGreater: return Comparison(node, out, std::greater_equal<double>(), preread);
      default: break;
    }
  }

  // A statement of constants alone answers at once; the rest is out of line,
  // so that this path sets up no frame.
  static QVariant RetrieveOperator(BinaryExpression* node) {
    const NumericProgram* program = node->m_program.load(std::memory_order_acquire);
    if (program && program->folded)
      return program->comparison ? QVariant(program->result != 0) : QVariant(program->result);
    return RetrieveComputed(node);
  }

  [[gnu::noinline]] static QVariant RetrieveComputed(BinaryExpression* node) {
    NumericProgram* program = ProgramOf(node);
    double result;
    if (program->quick) {
      // The common case first: every variable holds a double.
      double variables[kQuickVariables];
      if (!program->reader->ReadDoubles(variables)) return RetrieveProgram(program, node);
      result = QuickResult(*program, variables);
    } else if (program->folded) {
      result = program->result;
    } else if (program != &g_notNumeric) {
      return RetrieveProgram(program, node);
    } else {
      return RetrieveGeneric(node);
    }
    return program->comparison ? QVariant(result != 0) : QVariant(result);
  }

  [[gnu::noinline]] static QVariant RetrieveGeneric(BinaryExpression* node) {
    EvaluatedValue out;
    Evaluate(node, node, out);
    return out.Take();
  }

  [[gnu::noinline]] static QVariant RetrieveProgram(NumericProgram* program, BinaryExpression* node) {
    Scratch<double, 24> frame(program->frameSize);
    VariableValues values(program->variables, frame.Get() + program->constants.size());
    if (program->reader) program->reader->Read(values);
    if (values.AllDoubles()) {
      const double result = Execute(*program, frame.Get());
      return program->comparison ? QVariant(result != 0) : QVariant(result);
    }
    EvaluatedValue out;
    RunVariants(*program, node, values, frame.Get(), out);
    return out.Take();
  }

  [[gnu::noinline]] static void Run(const NumericProgram& program, BinaryExpression* node, EvaluatedValue& out) {
    if (program.folded) {
      if (program.comparison) out.SetBool(program.result != 0);
      else out.SetDouble(program.result);
      return;
    }
    if (program.quick) {
      double variables[kQuickVariables];
      if (program.reader->ReadDoubles(variables)) {
        const double result = QuickResult(program, variables);
        if (program.comparison)
          out.SetBool(result != 0);
        else
          out.SetDouble(result);
        return;
      }
    }
    Scratch<double, 24> frame(program.frameSize);
    VariableValues values(program.variables, frame.Get() + program.constants.size());
    if (program.reader) program.reader->Read(values);
    if (values.AllDoubles()) {
      const double result = Execute(program, frame.Get());
      if (program.comparison) out.SetBool(result != 0);
      else out.SetDouble(result);
      return;
    }
    RunVariants(program, node, values, frame.Get(), out);
  }

  // Some value is not a double: converted when it can be, else the general
  // rules decide from the values already read.
  [[gnu::noinline]] static void RunVariants(const NumericProgram& program, BinaryExpression* node, const VariableValues& values,
                          double* frame, EvaluatedValue& out) {
    double* numbers = frame + program.constants.size();
    for (int i = 0; i < values.Count(); ++i) {
      if (values.IsDouble(i)) continue;
      if (!ConvertibleVariant(values.Variant(i))) {
        Preread preread{values};
        EvaluateOperator(node, out, &preread);
        return;
      }
      numbers[i] = values.Variant(i).toDouble();
    }
    const double result = Execute(program, frame);
    if (program.comparison) out.SetBool(result != 0);
    else out.SetDouble(result);
  }

  // The frame holds the variables' numbers already.
  static double Execute(const NumericProgram& program, double* frame) {
    double* at = frame;
    for (double constant : program.constants) *at++ = constant;
    at += program.variables;
    using Op = NumericProgram::Op;
    for (const NumericProgram::Step& step : program.steps) {
      const double l = frame[step.left];
      const double r = frame[step.right];
      switch (step.op) {
        case Op::Substract: *at = l - r; break;
        case Op::Multiply: *at = l * r; break;
        case Op::Divide: *at = l / r; break;
        case Op::Smaller: *at = l < r ? 1 : 0; break;
        case Op::Greater: *at = l > r ? 1 : 0; break;
        case Op::EqualOrSmaller: *at = l <= r ? 1 : 0; break;
        case Op::EqualOrGreater: *at = l >= r ? 1 : 0; break;
        default:
          __builtin_unreachable();
      }
      ++at;
    }
    return at[-1];
  }
};

void ExpressionEvaluator::Evaluate(IExpression* node, Expression* own, EvaluatedValue& out, Preread* preread) {
  using E = Expression::Evaluation;
  switch (own ? own->m_evaluation : E::Generic) {
    case E::Constant: {
      auto* constant = static_cast<ExprConstant*>(own);
      if (constant->m_convertible) out.Borrow(constant->m_value, constant->m_number);
      else out.Borrow(constant->m_value);
      return;
    }
    case E::Variable: {
      auto* variable = static_cast<ExprVariable*>(own);
      if (!variable->m_peer) {
        out.Borrow(kNoValue);
        return;
      }
      if (preread) {
        const int i = preread->next++;
        if (preread->values.IsDouble(i)) out.SetDouble(preread->values.Double(i));
        else out.Borrow(preread->values.Variant(i));
        return;
      }
      out.Hold([&] { return variable->m_peer->GetValue(variable->m_identifier, kNoValue); });
      out.NoteDouble();
      return;
    }
    case E::Parentheses: {
      auto* parentheses = static_cast<AtomicExpression*>(own);
      Evaluate(parentheses->m_operand.get(), parentheses->m_operandNode, out, preread);
      return;
    }
    case E::Substract:
    case E::Multiply:
    case E::Divide:
    case E::Smaller:
    case E::Greater:
    case E::EqualOrSmaller:
    case E::EqualOrGreater:
      return EvaluateOperator(static_cast<BinaryExpression*>(own), out, preread);
    case E::Generic: break;
  }
  out.Hold([&] { return node->Retrieve(); });
}

// ---- the nodes that evaluate through the optimizer ----

QVariant ExprParentheses::Retrieve() { return ExpressionEvaluator::Retrieve(this); }
QVariant ExprSubstract::Retrieve() { return ExpressionEvaluator::RetrieveOperator(this); }
QVariant ExprMultiply::Retrieve() { return ExpressionEvaluator::RetrieveOperator(this); }
QVariant ExprDivide::Retrieve() { return ExpressionEvaluator::RetrieveOperator(this); }
QVariant ExprSmaller::Retrieve() { return ExpressionEvaluator::RetrieveOperator(this); }
QVariant ExprGreater::Retrieve() { return ExpressionEvaluator::RetrieveOperator(this); }
QVariant ExprEqualOrSmaller::Retrieve() { return ExpressionEvaluator::RetrieveOperator(this); }
QVariant ExprEqualOrGreater::Retrieve() { return ExpressionEvaluator::RetrieveOperator(this); }

void DeleteNumericProgram(NumericProgram* program) {
  if (program != &g_notNumeric) delete program;
}

}  // namespace blueprinter
