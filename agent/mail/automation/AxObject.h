#pragma once
// The automation container of the mail code, in ActiveQt's call style: an
// object is created from a class name or fetched from another object by
// member signature ("GetDefaultFolder(int)", "Folders"); members compare
// without regard to case and the argument types of a signature are not
// checked. A fetched object is a child of the object it was fetched from and
// is destroyed with it. An object is valid when it holds an automation object
// (isNull false). A property that cannot be read gives an invalid QVariant,
// a failed call an invalid QVariant or no object; nothing throws.
//
// property() and setProperty() hide QObject's members of the same name, as
// ActiveQt's do: call them on an AxObject, not through a QObject pointer.
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>

#include "agent/mail/automation/AxDispatch.h"

class AxObject : public QObject {
 public:
  // Creates the automation object of a class name ("Outlook.Application");
  // the wrapper is null when the class cannot be created.
  explicit AxObject(const QString& classId, QObject* parent = nullptr);
  ~AxObject() override;
  AxObject(const AxObject&) = delete;
  AxObject& operator=(const AxObject&) = delete;

  bool isNull() const { return !m_object; }
  QString control() const { return m_classId; }

  // Fetches an object by property name or method signature; the new wrapper
  // belongs to this one. No wrapper when the call fails or gives no object.
  AxObject* querySubObject(const char* name, const QVariant& a1 = QVariant(),
                           const QVariant& a2 = QVariant(), const QVariant& a3 = QVariant(),
                           const QVariant& a4 = QVariant());
  // Calls a method by signature, or reads a property when the name has no
  // parentheses; an invalid QVariant when the call fails.
  QVariant dynamicCall(const char* function, const QVariant& a1 = QVariant(),
                       const QVariant& a2 = QVariant(), const QVariant& a3 = QVariant(),
                       const QVariant& a4 = QVariant());
  QVariant property(const char* name) const;
  bool setProperty(const char* name, const QVariant& value);

  // The object as an argument of another call ("IDispatch*").
  QVariant asVariant() const;

 private:
  AxObject(ax::DispatchPtr object, const QString& classId, QObject* parent);
  ax::Answer Invoke(const char* signature, const QVariantList& args) const;
  void CheckUse(const char* member) const;

  ax::DispatchPtr m_object;
  QString m_classId;
  Qt::HANDLE m_thread = nullptr;
};
