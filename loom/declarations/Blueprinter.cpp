/*
 * Binds widget properties to LOOM expressions and moves values both ways. Adding a declaration
 * parses its text into an expression tree, stores it and notes which widget properties the text
 * reads. ConnectPropertyCrossReferences turns those notes into signal connections and then drops
 * them, so it belongs after the last addition. Update pushes expression values into the widgets,
 * and Save sends property values back through the expressions. The declarations are owned here
 * until they are cleared or the blueprinter is destroyed.
 */
#include "loom/declarations/Blueprinter.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMetaProperty>
#include <QStringBuilder>
#include <algorithm>
#include <QWidget>

#include "loom/control/IControlCore.h"
#include "loom/declarations/Declaration.h"
#include "loom/declarations/Parser.h"
#include "loom/declarations/PropertyInfo.h"

namespace blueprinter {

namespace {

const QChar kUninitialized(0x25BA);

// Hands a debug line to the message handler as qDebug() would (same type,
// context and text), without the stream qDebug() builds for every line: a
// form declares hundreds of properties, each with two lines.
void DebugLine(const QString& text) {
  const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, "default");
  qt_message_output(QtDebugMsg, context, text);
}

QString Describe(const QObject* object) {
  return object ? QStringLiteral("%1#%2").arg(QString::fromLatin1(object->metaObject()->className()), object->objectName())
                : QStringLiteral("null");
}

}  // namespace

Blueprinter::Blueprinter(IControlCore* core) : m_core(core) {}

Blueprinter::~Blueprinter() {
  qDebug() << "Blueprinter::~Blueprinter";
  ClearPrivate();
  qDebug() << "Blueprinter::~Blueprinter completed";
}

// Answers false only when no declaration was made. A text that parses to no expression still gives
// a stored declaration, whose Update and Save then do nothing.
bool Blueprinter::AddDeclaration(QObject* topWidget, QObject* widget, QString property, QString expression,
                                 QString package, bool readOnly, bool initialize) {
  // Built only when debug lines are shown at all, in one allocation.
  if (QLoggingCategory::defaultCategory()->isDebugEnabled()) {
    const QLatin1String comma(", ");
    DebugLine(QLatin1String("Blueprinter::AddDeclaration(,,") % property % comma % expression % comma % package %
              QLatin1Char(')'));
  }
  if (property.isEmpty() || !PropertyInfo::IsLoomProperty(property)) {
    qWarning().noquote() << QStringLiteral("Blueprinter::AddDeclaration: '") + property +
                                QStringLiteral("' is not LOOM property");
    return false;
  }
  // From here on the normal name is used: the duplicate list, the cross-reference keys and
  // SaveProperty compare names exactly.
  property = PropertyInfo::ToNormal(property);
  if (initialize) InitializeProperty(widget, property);
  Declaration* declaration = CreateDeclaration(widget, property, topWidget, expression, package, readOnly);
  if (!declaration) return false;
  m_declarations.append(declaration);
  // This record is what makes AddDefaultDeclaration stand back. Declaring the same property twice
  // stores two declarations but lists the name once.
  QStringList& declared = m_declaredProperties[widget];
  if (!declared.contains(property)) declared.append(property);
  DebugLine(QStringLiteral("Blueprinter::AddDeclaration completed"));
  return true;
}

// A default applies only while the property has no declaration on this widget, so explicit
// declarations must be added first. A default is recorded as well, and a second one for the same
// property is refused. It is read-only and leaves the property's current value unmarked.
bool Blueprinter::AddDefaultDeclaration(QObject* topWidget, QObject* widget, QString property, QString expression,
                                        QString package) {
  // Looked up with constFind because operator[] would insert an empty entry for a widget without
  // declarations.
  const auto declared = m_declaredProperties.constFind(widget);
  if (declared != m_declaredProperties.cend() && declared->contains(PropertyInfo::ToNormal(property))) return false;
  return AddDeclaration(topWidget, widget, property, expression, package, true, false);
}

// Creates no Declaration: the value goes straight into a map held in a widget property, and
// neither Update nor Save touches it later.
bool Blueprinter::AddConstMapDeclaration(QObject* widget, QString text, const QVariant& value) {
  QString mapName;
  QString key;
  if (!widget || !ConstantMapParser::Parse(text, &mapName, &key)) return false;
  const QByteArray name = mapName.toLatin1();
  // toMap gives a copy, hence the write back below. A property that is missing or holds no map
  // starts as an empty map, and a key already present gets the new value.
  QVariantMap map = widget->property(name.constData()).toMap();
  map.insert(key, value);
  widget->setProperty(name.constData(), QVariant(map));
  return true;
}

Declaration* Blueprinter::CreateDeclaration(QObject* widget, const QString& property, QObject* topWidget,
                                            const QString& expression, const QString& package, bool readOnly) {
  // Without a core the peer is null; ExprVariable accepts that and then retrieves an invalid
  // value.
  IDataPeer* peer = m_core ? m_core->CreateDataPeer() : nullptr;
  auto* declaration = new DeclProperty(widget, property);
  Parser parser;
  parser.Tokenize(expression);
  // The declaration has to exist before parsing, as it is the receiver of change notifications.
  // The leading "1" is what Qt's SLOT() macro puts before a slot's signature, so renaming that
  // slot breaks this text without a compile error.
  declaration->SetExpression(
      parser.Parse(peer, declaration, "1OnNotifyDeclaration()", widget, topWidget, package, readOnly));
  declaration->SetDataPeer(peer);
  const QSet<QPair<QObject*, QString>> references = parser.GetPropertyReferences();
  // The key is the property being read, the value the declaration that reads it. As the references
  // come as a set, an expression naming one property twice is connected to it once.
  for (const QPair<QObject*, QString>& reference : references) m_propertyReferences.insert(reference, declaration);
  return declaration;
}

// Puts a placeholder in the property until the first update: "visible" becomes false, and a
// localizable text such as "Start" becomes "►Start". Other properties keep their value.
void Blueprinter::InitializeProperty(QObject* widget, const QString& property) {
  if (!widget) return;
  const bool visible = property == QLatin1String("visible");
  if (!visible && !PropertyInfo::IsLocalizableProperty(property)) return;
  const QByteArray name = property.toLatin1();
  // A property the class declares is looked up once for its read and its
  // write, as property() and setProperty() would each look it up.
  const QMetaObject* meta = widget->metaObject();
  const int index = meta->indexOfProperty(name.constData());
  // The class does not declare this name, so it is read and written as a dynamic property.
  if (index < 0) {
    widget->setProperty(name.constData(),
                        visible ? QVariant(false) : GetUninitializedVariant(widget->property(name.constData())));
    return;
  }
  const QMetaProperty declared = meta->property(index);
  declared.write(widget, visible ? QVariant(false) : GetUninitializedVariant(declared.read(widget)));
}

QString Blueprinter::GetUninitializedString(const QString& value) { return kUninitialized + value; }

QStringList Blueprinter::GetUninitializedStringList(const QStringList& value) {
  QStringList marked;
  marked.reserve(value.size());
  for (const QString& text : value) marked.append(GetUninitializedString(text));
  return marked;
}

// Keys stay as they are, since expressions look values up by them. Values go back through
// GetUninitializedVariant, so nested maps are marked too.
QVariantMap Blueprinter::GetUninitializedMap(const QVariantMap& value) {
  QVariantMap marked;
  for (auto it = value.cbegin(); it != value.cend(); ++it) marked.insert(it.key(), GetUninitializedVariant(it.value()));
  return marked;
}

QVariant Blueprinter::GetUninitializedVariant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString: return QVariant(GetUninitializedString(value.toString()));
    case QMetaType::QStringList: return QVariant(GetUninitializedStringList(value.toStringList()));
    case QMetaType::QVariantMap: return QVariant(GetUninitializedMap(value.toMap()));
    // Other types, numbers for instance, have no place for the marker and pass unchanged.
    default: return value;
  }
}

// Makes each declaration that reads a declared property update when that property does. References
// are used up here: a reader connected to nothing now will not be connected if the property is
// declared later.
void Blueprinter::ConnectPropertyCrossReferences() {
  qDebug() << "Blueprinter::ConnectPropertyCrossReferences";
  for (Declaration* declaration : std::as_const(m_declarations)) {
    auto* property = qobject_cast<DeclProperty*>(declaration);
    if (!property) continue;
    const QPair<QObject*, QString> key(property->GetWidget(), property->GetPropertyName());
    QList<Declaration*> readers = m_propertyReferences.values(key);
    // The map hands out the latest entry first; readers connect in the order they were added.
    std::reverse(readers.begin(), readers.end());
    for (Declaration* reader : std::as_const(readers)) QObject::connect(property, SIGNAL(Updated()), reader, SLOT(Update()));
    // What is left after the loop are references no declaration answers. If a property was
    // declared twice, the first declaration gets the readers and the second finds none.
    m_propertyReferences.remove(key);
  }
  for (auto it = m_propertyReferences.cbegin(); it != m_propertyReferences.cend(); ++it) {
    // Other names are dropped without a message: an expression can read a plain widget property
    // that has no declaration.
    if (!it.key().second.startsWith(QLatin1String("loc_"))) continue;
    const QObject* object = it.key().first;
    Declaration* reader = it.value();
    qCritical().noquote() << "Reference to unknown property: '"
                          << QStringLiteral("%1#%2:%3")
                                 .arg(object
                                          ? QString::fromLatin1(object->metaObject()->className())
                                          : QStringLiteral("null"),
                                      object ? object->objectName() : QString(), it.key().second)
                          << "' from declaration : '" << reader
                          << "' of widget: " << Describe(reader->GetWidget());
  }
  m_propertyReferences.clear();
  qDebug() << "Blueprinter::ConnectPropertyCrossReferences completed";
}

void Blueprinter::Update() {
  qDebug() << "Blueprinter::Update";
  // Passing true lets an invalid value through to the property as well. A reader that runs before
  // the declaration it depends on is run again by that one's Updated signal, once cross references
  // are connected.
  for (Declaration* declaration : std::as_const(m_declarations)) declaration->Update(true);
  qDebug() << "Blueprinter::Update completed";
}

// Without a root or a selection everything is saved. Otherwise a declaration is saved if its
// widget bears the selected name or lies inside a container of that name: "pageA" covers the
// widget pageA and the widgets below it.
void Blueprinter::Save(QObject* root, const QString& selection) {
  qDebug().noquote() << QStringLiteral("Blueprinter::Save selection: '") + selection + QLatin1Char('\'');
  for (Declaration* declaration : std::as_const(m_declarations)) {
    QObject* widget = declaration->GetWidget();
    if (!widget) continue;
    if (!root || selection.isEmpty() || widget->objectName() == selection) {
      declaration->Save();
      continue;
    }
    const QList<QWidget*> containers = root->findChildren<QWidget*>(selection);
    for (QWidget* container : containers) {
      const QList<QWidget*> inside = container->findChildren<QWidget*>(widget->objectName());
      // Names may repeat within a form, so finding the name is not enough; the very same widget
      // must be among the results.
      if (inside.contains(widget)) declaration->Save();
    }
  }
  qDebug() << "Blueprinter::Save completed";
}

// The property must be given in its normal form. The first matching declaration is saved and the
// search ends; without a match nothing happens.
void Blueprinter::SaveProperty(QObject* widget, const QString& property) {
  qDebug().noquote() << QStringLiteral("Blueprinter::SaveProperty, property: '") + property + QLatin1Char('\'');
  for (Declaration* declaration : std::as_const(m_declarations)) {
    auto* declared = qobject_cast<DeclProperty*>(declaration);
    if (declared && declared->GetWidget() == widget && declared->GetPropertyName() == property) {
      declared->Save();
      return;
    }
  }
}

void Blueprinter::Clear() {
  qDebug() << "Blueprinter::Clear";
  ClearPrivate();
  qDebug() << "Blueprinter::Clear completed";
}

void Blueprinter::ClearPrivate() {
  qDebug() << "Blueprinter::ClearPrivate";
  m_declaredProperties.clear();
  // Deleting a declaration also deletes its expression and drops its signal connections. The
  // reference map still holds the old pointers until it is cleared below, so nothing may use it in
  // between.
  qDeleteAll(m_declarations);
  m_declarations.clear();
  m_propertyReferences.clear();
  qDebug() << "Blueprinter::ClearPrivate completed";
}

IExpression* Blueprinter::ParseExpression(IDataPeer* peer, QObject* receiver, const char* slot, QObject* topWidget,
                                          QObject* widget, const QString& expression, const QString& package,
                                          bool readOnly) {
  Parser parser;
  parser.Tokenize(expression);
  // Parse takes the widget before the top widget, the reverse of this method's parameters. The
  // property references the parser collected go away with it, so such an expression is not part of
  // the cross-reference connections.
  return parser.Parse(peer, receiver, slot, widget, topWidget, package, readOnly);
}

// The result enters no blueprinter's list, so Update, Save and Clear do not reach it.
Declaration* Blueprinter::ParseDeclaration(QObject* widget, const QString& property, IExpression* expression) {
  if (PropertyInfo::IsLoomProperty(property))
    return new DeclProperty(expression, widget, PropertyInfo::ToNormal(property));
  qWarning().noquote() << "Blueprinter::ParseDeclaration: unknown declaration type: " << property;
  return nullptr;
}

}  // namespace blueprinter
