#include "loom/declarations/Expression.h"

#include <QDebug>
#include <QVariantList>
#include <QVariantMap>
#include <charconv>
#include <mutex>

#include "loom/types/VariantObject.h"
#include "loom/declarations/NumericOptimizer.h"
#include "loom/varbank/IDataPeer.h"

namespace blueprinter {

namespace {

bool IsNumeric(int type) {
  switch (type) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Char: case QMetaType::SChar:
    case QMetaType::UChar: case QMetaType::Bool:
      return true;
    default:
      return false;
  }
}

bool IsFloating(int type) { return type == QMetaType::Double || type == QMetaType::Float; }

// Equality the way the language was defined: a right value of another type is
// converted to the left value's type first (numbers compare as numbers).
bool VariantEquals(const QVariant& left, const QVariant& right) {
  if (left.metaType() == right.metaType()) return left == right;
  if (IsNumeric(left.typeId()) && IsNumeric(right.typeId())) {
    if (IsFloating(left.typeId()) || IsFloating(right.typeId())) return qFuzzyCompare(left.toDouble(), right.toDouble());
    return left.toLongLong() == right.toLongLong();
  }
  if (!left.isValid() || !right.isValid()) return false;
  QVariant converted = right;
  if (!converted.canConvert(left.metaType()) || !converted.convert(left.metaType())) return false;
  return left == converted;
}

int VariantObjectType() {
  static std::once_flag once;
  static int id = 0;
  std::call_once(once, [] { id = qRegisterMetaType<VariantObject>("VariantObject"); });
  return id;
}

const QVariant kNoValue;

// Only real lists and maps are indexed: this Qt would also convert a text to
// a list of its characters, or a list of pairs to a map.
bool IsList(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

bool IsMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash; }

}  // namespace

BinaryExpression::~BinaryExpression() { DeleteNumericProgram(m_program.load(std::memory_order_acquire)); }

namespace {

// Whether a text may convert to a number: most text constants are words,
// which convert to 0 without a parse. A number's text starts, after blanks,
// with a digit, a sign, a point, an exponent or "inf" or "nan" (any case);
// characters past ASCII are left to the parse.
bool MayBeNumber(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  if (i == text.size()) return false;
  const char16_t c = text[i].unicode();
  if (c >= 0x80) return true;
  if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E') return true;
  const QStringView rest = QStringView(text).mid(i);
  if (c == u'i' || c == u'I') return rest.startsWith(u"inf", Qt::CaseInsensitive);
  if (c == u'n' || c == u'N') return rest.startsWith(u"nan", Qt::CaseInsensitive);
  return false;
}

double NumberOf(const QVariant& value) {
  if (value.typeId() == QMetaType::QString && !MayBeNumber(*static_cast<const QString*>(value.constData()))) return 0;
  return value.toDouble();
}

}  // namespace

ExprConstant::ExprConstant(const QVariant& value)
    : Expression(true, Evaluation::Constant),
      m_value(value),
      m_convertible(Convertible(value)),
      m_number(NumberOf(value)) {}

// ---- leaves ------------------------------------------------------------------

ExprVariable::ExprVariable(IDataPeer* peer, const VariableIdentifier& identifier, QObject* receiver,
                           const char* slot, bool readOnly)
    : Expression(readOnly, Evaluation::Variable), m_peer(peer), m_identifier(identifier) {
  if (!m_peer) return;
  if (receiver) m_peer->Subscribe(m_identifier, receiver, slot);
  else m_peer->Reference(m_identifier);
}

QVariant ExprVariable::Retrieve() { return m_peer ? m_peer->GetValue(m_identifier, kNoValue) : QVariant(); }

bool ExprVariable::Assign(const QVariant& value) {
  if (m_readOnly || !m_peer) return false;
  m_peer->SetValue(m_identifier, value, NoChangeValueFlags);
  return true;
}

QVariant ExprObjectProperty::Retrieve() {
  return m_object ? m_object->property(m_property.toLatin1().constData()) : QVariant();
}

bool ExprObjectProperty::Assign(const QVariant& value) {
  if (m_readOnly || !m_object) return false;
  return m_object->setProperty(m_property.toLatin1().constData(), value);
}

// ---- one operand ----------------------------------------------------------------

bool ExprParentheses::Assign(const QVariant& value) { return !m_readOnly && m_operand->Assign(value); }

QVariant ExprNot::Retrieve() { return QVariant(!m_operand->Retrieve().toBool()); }
bool ExprNot::Assign(const QVariant& value) { return !m_readOnly && m_operand->Assign(QVariant(!value.toBool())); }

QVariant ExprExistence::Retrieve() { return QVariant(m_operand->Retrieve().isValid()); }
bool ExprExistence::Assign(const QVariant&) { return false; }

// ---- arithmetic ------------------------------------------------------------------

namespace {

// Texts and whole numbers, the common operands of a label's text, skip the
// generic conversion; they read as toString gives them.
QString AsText(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return *static_cast<const QString*>(v.constData());
  if (v.typeId() == QMetaType::Int) return QString::number(*static_cast<const int*>(v.constData()));
  return v.toString();
}

// The joined text is built in one allocation when both sides are texts or
// whole numbers; a whole number is written as QString::number writes it.
qsizetype DirectLength(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return static_cast<const QString*>(v.constData())->size();
  if (v.typeId() == QMetaType::Int) return 11;  // "-2147483648"
  return -1;
}

void AppendDirect(QString& text, const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    text.append(*static_cast<const QString*>(v.constData()));
    return;
  }
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof(digits), *static_cast<const int*>(v.constData())).ptr;
  text.append(QLatin1StringView(digits, end - digits));
}

QVariant Concatenate(const QVariant& l, const QVariant& r) {
  const qsizetype left = DirectLength(l);
  const qsizetype right = DirectLength(r);
  if (left < 0 || right < 0) return QVariant(AsText(l) + AsText(r));
  QString text;
  text.reserve(left + right);
  AppendDirect(text, l);
  AppendDirect(text, r);
  return QVariant(std::move(text));
}

}  // namespace

QVariant ExprAdd::Retrieve() {
  const QVariant l = m_left->Retrieve();
  const QVariant r = m_right->Retrieve();
  if (l.typeId() == QMetaType::QString || r.typeId() == QMetaType::QString) return Concatenate(l, r);
  if (l.typeId() == QMetaType::Double || r.typeId() == QMetaType::Double) return QVariant(l.toDouble() + r.toDouble());
  if (l.typeId() == QMetaType::Int || r.typeId() == QMetaType::Int) {
    // Past the int range the sum wraps around, as two's-complement addition does.
    return QVariant(static_cast<int>(static_cast<unsigned>(l.toInt()) + static_cast<unsigned>(r.toInt())));
  }
  return QVariant();
}

// Substraction, multiplication and division (convertible operands give the
// double result, others the texts side by side), the ordering comparisons
// (convertible operands compare as doubles, others give no value) and
// parentheses evaluate through the numeric optimizer (NumericOptimizer.cpp).

// ---- comparison ------------------------------------------------------------------

QVariant ExprEqual::Retrieve() {
  const QVariant r = m_right->Retrieve();
  const QVariant l = m_left->Retrieve();
  return QVariant(VariantEquals(l, r));
}

QVariant ExprNotEqual::Retrieve() {
  const QVariant r = m_right->Retrieve();
  const QVariant l = m_left->Retrieve();
  return QVariant(!VariantEquals(l, r));
}


// ---- logic -------------------------------------------------------------------------

QVariant ExprAnd::Retrieve() { return QVariant(m_left->Retrieve().toBool() && m_right->Retrieve().toBool()); }
QVariant ExprOr::Retrieve() { return QVariant(m_left->Retrieve().toBool() || m_right->Retrieve().toBool()); }
QVariant ExprNand::Retrieve() { return QVariant(!m_left->Retrieve().toBool() || !m_right->Retrieve().toBool()); }
QVariant ExprNor::Retrieve() { return QVariant(!m_left->Retrieve().toBool() && !m_right->Retrieve().toBool()); }
QVariant ExprXor::Retrieve() {
  const bool l = m_left->Retrieve().toBool();
  const bool r = m_right->Retrieve().toBool();
  return QVariant(l != r);
}

// ---- element and member access -------------------------------------------------------

QVariant ExprArray::Retrieve() {
  const QVariant collection = m_left->Retrieve();
  if (IsList(collection)) return RetrieveFromList(collection);
  if (IsMap(collection)) return RetrieveFromMap(collection);
  if (collection.isValid()) {
    qWarning().noquote() << "ExprArray::Retrieve"
                         << ": Failed to evaluate ExprArray! Collection has unknown type:"
                         << collection;
  }
  return QVariant();
}

QVariant ExprArray::RetrieveFromList(const QVariant& collection) {
  if (collection.isNull()) return QVariant();
  const QVariant index = m_right->Retrieve();
  if (index.isNull()) return QVariant();
  bool ok = false;
  const int i = index.toInt(&ok);
  if (!ok) {
    qWarning().noquote() << "ExprArray::RetrieveFromList"
                         << ": Index expression is not integer! Index:" << index;
    return QVariant();
  }
  const QVariantList list = collection.toList();
  if (i < 0 || i >= list.size()) {
    qWarning().noquote() << "ExprArray::RetrieveFromList"
                         << ": Index out of bounds! Index:" << i;
    return QVariant();
  }
  return list.at(i);
}

QVariant ExprArray::RetrieveFromMap(const QVariant& collection) {
  if (collection.isNull()) return QVariant();
  const QVariant keyValue = m_right->Retrieve();
  if (keyValue.isNull()) return QVariant();
  const QString key = keyValue.toString();
  if (key.trimmed().isEmpty()) {
    qWarning().noquote() << "ExprArray::RetrieveFromMap"
                         << ": Map key is not valid! Key:" << keyValue;
    return QVariant();
  }
  return collection.toMap().value(key);
}

bool ExprArray::Assign(const QVariant& value) {
  if (m_readOnly) return false;
  const QVariant collection = m_left->Retrieve();
  if (!IsList(collection)) return false;
  QVariantList list = collection.toList();
  const int i = m_right->Retrieve().toInt();
  if (i < 0 || i >= list.size()) return false;
  list[i] = value;
  return m_left->Assign(QVariant(list));
}

QVariant ExprProperty::Retrieve() {
  const QVariant base = m_left->Retrieve();
  const QString key = m_right->Retrieve().toString();
  if (base.typeId() == QMetaType::QVariantMap) return base.toMap().value(key);
  const QMetaType objectType(VariantObjectType());
  if (base.canConvert(objectType)) {
    VariantObject object(base.value<VariantObject>().ToVariant());
    return object.property(key.toUtf8().constData());
  }
  return QVariant();
}

bool ExprProperty::Assign(const QVariant& value) {
  if (m_readOnly) return false;
  const QVariant base = m_left->Retrieve();
  if (base.typeId() != QMetaType::QVariantMap) return false;
  QVariantMap map = base.toMap();
  map.insert(m_right->Retrieve().toString(), value);
  return m_left->Assign(QVariant(map));
}

}  // namespace blueprinter
