/*
 * Computes the values of expression trees and writes values back through them. Evaluate runs from
 * the root down to constants and bindings, and the operator nodes combine what comes back, with an
 * invalid QVariant standing for no value. Assign also goes down: an Element rebuilds its container
 * and hands it to its base until a binding stores it. Change notices travel the other way, from a
 * live binding to the root, through the listeners that parent constructors set. Parents own their
 * operands, so deleting the root frees the tree and ends its subscriptions.
 */
#include "loom/evalon/Expression.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <mutex>

#include "loom/types/VariantObject.h"
#include "loom/varbank/IDataPeer.h"

namespace Evalon {

namespace {

// Bool counts as a number, so true equals an int 1: VariantEquals reads both as long long and
// finds 1 on each side.
bool IsNumeric(int type) {
  switch (type) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
    case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char:
    case QMetaType::SChar: case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

bool IsFloating(int type) { return type == QMetaType::Double || type == QMetaType::Float; }

bool IsList(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

bool IsMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash; }

// The id is handed out at run time, so it can't be a case label and callers compare with if.
// call_once keeps concurrent first calls from racing on id.
int VariantObjectType() {
  static std::once_flag once;
  static int id = 0;
  std::call_once(once, [] { id = qRegisterMetaType<VariantObject>("VariantObject"); });
  return id;
}

bool Invalid(const QVariant& l, const QVariant& r) { return !l.isValid() || !r.isValid(); }

// The ordering operators compare as numbers when either side is one.
template <typename Compare>
QVariant Order(const QVariant& l, const QVariant& r, Compare compare) {
  if (!l.canConvert<double>() && !r.canConvert<double>()) return QVariant();
  return QVariant(compare(l.toDouble(), r.toDouble()));
}

}  // namespace

// Two invalid values share a metatype and are equal; invalid against anything else is false. For
// mixed types the side matters: 5 = "5.0" converts the text to the number 5 and holds, but "5.0" =
// 5 turns the number into "5" and does not.
bool VariantEquals(const QVariant& left, const QVariant& right) {
  if (left.metaType() == right.metaType()) return left == right;
  if (IsNumeric(left.typeId()) && IsNumeric(right.typeId())) {
    if (IsFloating(left.typeId()) || IsFloating(right.typeId())) return qFuzzyCompare(left.toDouble(), right.toDouble());
    return left.toLongLong() == right.toLongLong();
  }
  if (!left.isValid() || !right.isValid()) return false;
  QVariant converted = right;
  // canConvert judges the types and convert the content. "abc" may become a double by type, but
  // convert fails on it, so the values count as different instead of comparing as 0.
  if (!converted.canConvert(left.metaType()) || !converted.convert(left.metaType())) return false;
  return left == converted;
}

// A notice ends at a node without a listener, which is the state of a parsed root until its holder
// calls SetListener.
void Expression::NotifyChanged(Expression*) {
  if (m_listener) m_listener->NotifyChanged(this);
}

QString Constant::ToString() {
  switch (m_value.typeId()) {
    case QMetaType::QString: return QLatin1Char('"') + m_value.toString() + QLatin1Char('"');
    case QMetaType::QVariantList: return QStringLiteral("{QList}");
    case QMetaType::QVariantMap: return QStringLiteral("{QMap}");
    case QMetaType::QVariantHash: return QStringLiteral("{QHash}");
    default: return m_value.toString();
  }
}

// Takes ownership of the operand, which must not be null because it is used at once.
UnaryExpression::UnaryExpression(Expression* operand, bool readOnly) : Expression(readOnly), m_operand(operand) {
  m_operand->SetListener(this);
}

BinaryExpression::BinaryExpression(Expression* left, Expression* right, bool readOnly)
    : Expression(readOnly), m_left(left), m_right(right) {
  m_left->SetListener(this);
  m_right->SetListener(this);
}

QString BinaryExpression::Format(const char* form) {
  // Both texts go into one arg call. Chained calls would also replace a "%2" that happens to occur
  // in the left operand's text.
  return QString::fromLatin1(form).arg(m_left->ToString(), m_right->ToString());
}

// ---- one operand ---------------------------------------------------------------------

QVariant Not::Evaluate() {
  const QVariant v = m_operand->Evaluate();
  return v.isValid() ? QVariant(!v.toBool()) : QVariant();
}

// Writes through the negation: assigning true to (NOT x) stores false in x, so reading the node
// back gives true.
bool Not::Assign(const QVariant& value) { return !m_readOnly && m_operand->Assign(QVariant(!value.toBool())); }

// ---- two operands (both are always evaluated) --------------------------------------------

QVariant Add::Evaluate() {
  const QVariant l = m_left->Evaluate();
  const QVariant r = m_right->Evaluate();
  if (Invalid(l, r)) return QVariant();
  // The operand types pick the result, tried in the order string, double, long long, int. 1 + "a"
  // gives "1a", and an int plus a double gives a double. A pair with none of these types, such as
  // two bools, gives an invalid value.
  const int lt = l.typeId();
  const int rt = r.typeId();
  if (lt == QMetaType::QString || rt == QMetaType::QString) return QVariant(l.toString() + r.toString());
  if (lt == QMetaType::Double || rt == QMetaType::Double) return QVariant(l.toDouble() + r.toDouble());
  // Integer sums wrap around instead of overflowing.
  if (lt == QMetaType::LongLong || rt == QMetaType::LongLong)
    return QVariant(static_cast<qlonglong>(static_cast<qulonglong>(l.toLongLong()) + static_cast<qulonglong>(r.toLongLong())));
  if (lt == QMetaType::Int || rt == QMetaType::Int)
    return QVariant(static_cast<int>(static_cast<unsigned>(l.toInt()) + static_cast<unsigned>(r.toInt())));
  return QVariant();
}

// Validity is tested before the operator, so (false AND missing) is invalid and not false. The op
// argument is written in terms of the locals a and b.
#define EVALON_LOGICAL(Name, op)                                         \
  QVariant Name::Evaluate() {                                            \
    const QVariant l = m_left->Evaluate();                               \
    const QVariant r = m_right->Evaluate();                              \
    if (Invalid(l, r)) return QVariant();                                \
    const bool a = l.toBool();                                           \
    const bool b = r.toBool();                                           \
    return QVariant(op);                                                 \
  }
EVALON_LOGICAL(And, a && b)
EVALON_LOGICAL(Or, a || b)
EVALON_LOGICAL(Xor, a != b)
EVALON_LOGICAL(Nand, !(a && b))
EVALON_LOGICAL(Nor, !(a || b))
#undef EVALON_LOGICAL

QVariant Equals::Evaluate() {
  const QVariant l = m_left->Evaluate();
  const QVariant r = m_right->Evaluate();
  // Yields a valid bool even when an operand has no value, where Add or And would give an invalid
  // result.
  return QVariant(VariantEquals(l, r));
}

QVariant NotEquals::Evaluate() {
  const QVariant l = m_left->Evaluate();
  const QVariant r = m_right->Evaluate();
  return QVariant(!VariantEquals(l, r));
}

QVariant Greater::Evaluate() {
  const QVariant l = m_left->Evaluate();
  const QVariant r = m_right->Evaluate();
  return Order(l, r, [](double a, double b) { return a > b; });
}

QVariant Smaller::Evaluate() {
  const QVariant l = m_left->Evaluate();
  const QVariant r = m_right->Evaluate();
  return Order(l, r, [](double a, double b) { return a < b; });
}

QVariant EqualOrGreater::Evaluate() {
  const QVariant l = m_left->Evaluate();
  const QVariant r = m_right->Evaluate();
  return Order(l, r, [](double a, double b) { return a >= b; });
}

QVariant EqualOrSmaller::Evaluate() {
  const QVariant l = m_left->Evaluate();
  const QVariant r = m_right->Evaluate();
  return Order(l, r, [](double a, double b) { return a <= b; });
}

// ---- elements ----------------------------------------------------------------------------

QVariant Element::Evaluate() {
  const QVariant base = m_left->Evaluate();
  const QVariant key = m_right->Evaluate();
  if (IsList(base)) {
    const QVariantList list = base.toList();
    bool ok = false;
    const int index = key.toInt(&ok);
    return ok && index >= 0 && index < list.size() ? list.at(index) : QVariant();
  }
  // The key is used as text, so m[1] looks up "1". A missing key gives an invalid value.
  if (IsMap(base)) return base.toMap().value(key.toString());
  if (base.typeId() == VariantObjectType()) {
    const VariantObject object = base.value<VariantObject>();
    return object.property(key.toString().toLatin1().constData());
  }
  return QVariant();
}

bool Element::Assign(const QVariant& value) {
  if (m_readOnly) return false;
  const QVariant base = m_left->Evaluate();
  const QVariant key = m_right->Evaluate();
  if (IsList(base)) {
    // toList accepts a QStringList as well, which is then written back as a QVariantList; a hash
    // likewise comes back as a map.
    QVariantList list = base.toList();
    bool ok = false;
    const int index = key.toInt(&ok);
    // A write replaces an existing element and does not grow the list: with three elements, index
    // 3 is refused. A map, in contrast, takes new keys.
    if (!ok || index < 0 || index >= list.size()) return false;
    list[index] = value;
    // The base may itself be an Element. Assigning to x.a.b changes b in a copy of x.a, then a in
    // a copy of x, and x's binding stores the result.
    return m_left->Assign(QVariant(list));
  }
  if (IsMap(base)) {
    QVariantMap map = base.toMap();
    map.insert(key.toString(), value);
    return m_left->Assign(QVariant(map));
  }
  if (base.typeId() == VariantObjectType()) {
    VariantObject object = base.value<VariantObject>();
    object.setProperty(key.toString().toLatin1().constData(), value);
    return m_left->Assign(object.ToVariant());
  }
  return false;
}

// ---- bindings ------------------------------------------------------------------------------

PropertyBinding::PropertyBinding(QObject* object, const QString& propertyName, bool readOnly, bool live)
    : Expression(readOnly),
      m_object(object),
      m_propertyName(propertyName),
      m_name(propertyName.toLatin1()),
      m_valid(object && object->property(m_name.constData()).isValid()),
      m_watching(live && m_valid) {
  // m_valid and m_watching are computed from m_object and m_name, so those must stay declared
  // before them. Qt sends the watched event for dynamic properties only; a change to a declared
  // Q_PROPERTY is not heard here.
  if (m_watching) m_object->installEventFilter(this);
}

PropertyBinding::~PropertyBinding() {
  // An object destroyed first has dropped its filters already.
  if (m_watching && m_object) m_object->removeEventFilter(this);
}

QVariant PropertyBinding::Evaluate() { return m_object ? m_object->property(m_name.constData()) : QVariant(); }

bool PropertyBinding::Assign(const QVariant& value) {
  // Without the m_valid test, setProperty would create a dynamic property under an unknown name.
  if (!m_valid || m_readOnly || !m_object) return false;
  // setProperty answers false for a dynamic property even when it has stored the value, so its
  // result is not passed on.
  m_object->setProperty(m_name.constData(), value);
  return true;
}

bool PropertyBinding::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == m_name)
    NotifyChanged(this);
  return QObject::eventFilter(watched, event);
}

SharedVariableBinding::SharedVariableBinding(const VariableIdentifier& identifier, IDataPeer* dataPeer,
                                             bool readOnly, bool live)
    : Expression(readOnly), m_identifier(identifier), m_dataPeer(dataPeer), m_live(live) {
  if (m_live && m_dataPeer) {
    qRegisterMetaType<VariableIdentifier>("VariableIdentifier");
    // The text is what SLOT() would produce, with its leading 1, and must match the signature of
    // OnNotify. No compiler checks it.
    m_dataPeer->Subscribe(m_identifier, this, "1OnNotify(VariableIdentifier,QVariant)");
  }
}

SharedVariableBinding::~SharedVariableBinding() {
  // The peer is held by plain pointer and not owned, so it must outlive each live binding.
  if (m_live && m_dataPeer) m_dataPeer->Unsubscribe(this);
}

QVariant SharedVariableBinding::Evaluate() {
  return m_dataPeer ? m_dataPeer->GetValue(m_identifier, QVariant()) : QVariant();
}

bool SharedVariableBinding::Assign(const QVariant& value) {
  if (m_readOnly || !m_dataPeer) return false;
  // Recorded before SetValue, since a notice that arrives during that call is compared with it.
  m_lastWritten = value;
  return m_dataPeer->SetValue(m_identifier, value, NotifySelf);
}

void SharedVariableBinding::OnNotify(VariableIdentifier, QVariant value) {
  // The echo of this binding's own write stays silent.
  if (value != m_lastWritten) NotifyChanged(this);
}

}  // namespace Evalon
