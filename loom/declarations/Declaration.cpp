/*
 * Carries values between an expression and one widget property. Update evaluates the expression,
 * loads an image if the property wants one, writes the result unless the property already holds
 * it, and emits Updated so that dependent declarations follow. Save goes the other way and hands
 * the property's current value to the expression's Assign. Property access uses a cached
 * meta-property where the class declares the name, and falls back to access by name otherwise.
 */
#include "loom/declarations/Declaration.h"

#include <QDebug>
#include <QFile>
#include <QPixmap>

namespace blueprinter {

Declaration::Declaration(IExpression* expression, QObject* widget) : m_expression(expression), m_widget(widget) {}

Declaration::~Declaration() { delete m_expression; }

void Declaration::SetExpression(IExpression* expression) {
  // Setting the same expression again must not delete it, or the member would point to freed
  // memory.
  if (expression == m_expression) return;
  delete m_expression;
  m_expression = expression;
}

// Null once the widget has been destroyed, so callers have to check.
QObject* Declaration::GetWidget() { return m_widget.data(); }

// ---- property declarations ---------------------------------------------------------

DeclProperty::DeclProperty(QObject* widget, const QString& propertyName)
    : DeclProperty(nullptr, widget, propertyName) {}

DeclProperty::DeclProperty(IExpression* expression, QObject* widget, const QString& propertyName)
    : Declaration(expression, widget),
      m_propertyName(propertyName),
      m_name(propertyName.toLatin1()),
      m_image(IsImageProperty(propertyName)),
      m_alwaysWrite(propertyName.endsWith(QLatin1String("visible"))) {}

// The match is exact and case-sensitive. For a name not listed here, a file path is written as
// plain text.
bool DeclProperty::IsImageProperty(const QString& propertyName) {
  return propertyName == QLatin1String("pixmap") || propertyName == QLatin1String("statusImage") ||
         propertyName == QLatin1String("pageIcon") || propertyName == QLatin1String("statusIcon") ||
         propertyName == QLatin1String("icon");
}

// The parser receives this slot by its textual name from Blueprinter::CreateDeclaration, so name
// and signature must stay in step with that text.
void DeclProperty::OnNotifyDeclaration() { Update(true); }

bool DeclProperty::Update(bool updateToInvalid) {
  if (!m_expression || !m_widget) return false;
  if (m_updating) {
    // Declarations that read each other's properties in a cycle would
    // update each other without end.
    if (!m_cycleReported) {
      m_cycleReported = true;
      qWarning().noquote() << QStringLiteral("DeclProperty::Update: cyclic declaration reached again, not updated: "
                                             "property '%1' of widget '%2'")
                                  .arg(m_propertyName, m_widget->objectName());
    }
    return false;
  }
  const QVariant value = m_expression->Retrieve();
  // In this mode a missing value leaves the property as it was, and readers are not told.
  if (!updateToInvalid && !value.isValid()) return false;
  m_updating = true;
  // Only a value that is not an image already is taken as a file path. A null value goes straight
  // to SetValue.
  const bool pixmap = m_image && !value.isNull() && !value.canConvert<QPixmap>();
  const bool result = pixmap ? SetPixmap(value) : SetValue(value);
  // Sent even if the write was skipped or failed. The flag is lowered only afterwards: if A and B
  // read each other, A's signal updates B, B's signal reaches A again, and A stops there.
  emit Updated();
  m_updating = false;
  return result;
}

bool DeclProperty::SetValue(const QVariant& value) {
  if (!m_widget) return false;
  // The first value is written even if the property seems to hold it; later equal ones are skipped
  // with false. "visible" is exempt because a QWidget reads as not visible while its parent is
  // hidden, and a comparison could then swallow a needed false.
  if (m_applied && !m_alwaysWrite && HoldsValue(value)) return false;
  m_applied = true;
  WriteProperty(value);
  return true;
}

// Callers must have checked the widget. An undeclared name has index -1, which yields an invalid
// meta-property and so null here. The result points into this object and changes if the widget
// reports another meta-object.
const QMetaProperty* DeclProperty::StaticProperty() const {
  const QMetaObject* meta = m_widget->metaObject();
  if (meta != m_propertyOf) {
    m_propertyOf = meta;
    m_property = meta->property(meta->indexOfProperty(m_name.constData()));
  }
  return m_property.isValid() ? &m_property : nullptr;
}

// A property the class does not declare is a dynamic one; one it declares
// without reader or writer goes by name too, for Qt's own warning.
QVariant DeclProperty::ReadProperty() const {
  const QMetaProperty* property = StaticProperty();
  return property && property->isReadable() ? property->read(m_widget.data()) : m_widget->property(m_name.constData());
}

bool DeclProperty::HoldsValue(const QVariant& value) const {
  const QMetaProperty* property = StaticProperty();
  if (property && property->isReadable() && value.typeId() == QMetaType::QString &&
      property->metaType() == QMetaType::fromType<QString>()) {
    QString current;
    QVariant unused;
    int status = -1;
    void* argv[] = {&current, &unused, &status};
    // propertyIndex() counts from the topmost base class, which is the index metacall expects.
    QMetaObject::metacall(m_widget.data(), QMetaObject::ReadProperty, property->propertyIndex(), argv);
    // A getter handing out a reference replaces the buffer by its address.
    const QString& read = argv[0] == &current ? current : *static_cast<const QString*>(argv[0]);
    return read == *static_cast<const QString*>(value.constData());
  }
  const QVariant current = ReadProperty();
  // Two values of custom types are not compared but count as different, so they are written each
  // time.
  const bool userTypes = current.userType() >= QMetaType::User && value.userType() >= QMetaType::User;
  return !userTypes && current == value;
}

void DeclProperty::WriteProperty(const QVariant& value) {
  const QMetaProperty* property = StaticProperty();
  if (property && property->isWritable() && value.metaType() == property->metaType() &&
      value.metaType() != QMetaType::fromType<QVariant>()) {
    // Already of the property's type: handed to the setter as it is, without
    // the copy and conversion check of QMetaProperty::write.
    int status = -1;
    int flags = 0;
    // The value, the variant around it, the status and the flags, in the order
    // QMetaProperty::write passes them.
    void* argv[] = {const_cast<void*>(value.constData()), const_cast<QVariant*>(&value), &status, &flags};
    QMetaObject::metacall(m_widget.data(), QMetaObject::WriteProperty, property->propertyIndex(), argv);
  } else if (property && property->isWritable()) {
    property->write(m_widget.data(), value);
  } else {
    m_widget->setProperty(m_name.constData(), value);
  }
}

// An empty path is refused and the old image stays. A path to a missing file gives a warning, yet
// a null pixmap is still written and replaces the old image.
bool DeclProperty::SetPixmap(const QVariant& value) {
  if (!m_widget) return false;
  QString path = value.toString();
  if (path.isEmpty()) {
    qWarning().noquote() << "DeclProperty::SetPixmap: pixmap in widget " << m_widget->objectName()
                         << "has invalid type for pixmap" << value;
    return false;
  }
  if (!QFile::exists(path)) {
    // This special name asks for no image, so it clears the property without a warning.
    if (path == QLatin1String("::empty")) path.clear();
    else
      qWarning().noquote() << "DeclProperty::SetPixmap: pixmap file does not exist" << path;
  }
  return SetValue(QVariant(QPixmap(path)));
}

bool DeclProperty::Save() {
  if (!m_expression || !m_widget) return false;
  const QVariant value = ReadProperty();
  qDebug().noquote() << "Save: " << value << " from property " << m_propertyName << " of "
                     << m_widget->objectName();
  // The expression decides whether and how the value is stored: a read-only one answers false, and
  // a negation assigns the opposite, so true in the property stores false in its operand.
  return m_expression->Assign(value);
}

}  // namespace blueprinter
