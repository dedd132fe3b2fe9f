#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include "loom/declarations/BlueprinterExport.h"

namespace blueprinter {

// The declaration handler of one dialog: binds the declared properties of its
// widgets to statements, keeps them current and writes edits back.
class BLUEPRINTER_EXPORT IBlueprinter {
 public:
  virtual ~IBlueprinter() {}
  virtual void Clear() = 0;
  virtual bool AddDeclaration(QObject* topWidget, QObject* widget, QString property, QString expression,
                              QString package, bool readOnly, bool initialize) = 0;
  virtual bool AddDefaultDeclaration(QObject* topWidget, QObject* widget, QString property, QString expression,
                                     QString package) = 0;
  virtual bool AddConstMapDeclaration(QObject* widget, QString text, const QVariant& value) = 0;
  virtual void ConnectPropertyCrossReferences() = 0;
  virtual void Update() = 0;
  virtual void Save(QObject* root, const QString& selection) = 0;
  virtual void SaveProperty(QObject* widget, const QString& property) = 0;
};

}  // namespace blueprinter
