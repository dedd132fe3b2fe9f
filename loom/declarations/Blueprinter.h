#pragma once

#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include "loom/declarations/BlueprinterExport.h"
#include "loom/declarations/IBlueprinter.h"
#include "loom/declarations/IExpression.h"

class IControlCore;
class IDataPeer;

namespace blueprinter {

class Declaration;

class BLUEPRINTER_EXPORT Blueprinter : public IBlueprinter {
 public:
  // The core is not owned; it makes a data peer for every declaration, and
  // those peers stay with it.
  explicit Blueprinter(IControlCore* core);
  ~Blueprinter() override;
  Blueprinter(const Blueprinter&) = delete;
  Blueprinter& operator=(const Blueprinter&) = delete;

  void Clear() override;
  bool AddDeclaration(QObject* topWidget, QObject* widget, QString property, QString expression, QString package,
                      bool readOnly, bool initialize) override;
  bool AddDefaultDeclaration(QObject* topWidget, QObject* widget, QString property, QString expression,
                             QString package) override;
  bool AddConstMapDeclaration(QObject* widget, QString text, const QVariant& value) override;
  void ConnectPropertyCrossReferences() override;
  void Update() override;
  void Save(QObject* root, const QString& selection) override;
  void SaveProperty(QObject* widget, const QString& property) override;

  Declaration* CreateDeclaration(QObject* widget, const QString& property, QObject* topWidget,
                                 const QString& expression, const QString& package, bool readOnly);
  void InitializeProperty(QObject* widget, const QString& property);
  // A value marked as not yet provided: U+25BA in front of every text in it.
  static QString GetUninitializedString(const QString& value);
  static QStringList GetUninitializedStringList(const QStringList& value);
  static QVariant GetUninitializedVariant(const QVariant& value);
  static QVariantMap GetUninitializedMap(const QVariantMap& value);

  // A statement's tree parsed on its own (the caller owns it), or null.
  static IExpression* ParseExpression(IDataPeer* peer, QObject* receiver, const char* slot, QObject* topWidget,
                                      QObject* widget, const QString& expression, const QString& package,
                                      bool readOnly);
  // A property declaration owning expression for a framework name; else a
  // warning and null, and the expression stays with the caller.
  static Declaration* ParseDeclaration(QObject* widget, const QString& property, IExpression* expression);

 private:
  void ClearPrivate();

  IControlCore* m_core;
  QList<Declaration*> m_declarations;
  // The normal names declared on each widget, without repeats: a list, as a
  // widget declares a few names at most.
  QHash<QObject*, QStringList> m_declaredProperties;
  QMultiMap<QPair<QObject*, QString>, Declaration*> m_propertyReferences;
};

}  // namespace blueprinter
