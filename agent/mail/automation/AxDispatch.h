#pragma once
// The stand-in's automation objects: what a COM dispatch interface is on
// Windows. Members are looked up by name without regard to case; a call
// yields a value, an object, or nothing (a failed call, an unreadable
// property). Objects are shared: every wrapper that holds one keeps it alive.
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <memory>

namespace ax {

class Dispatch;
using DispatchPtr = std::shared_ptr<Dispatch>;

// The answer of a member: ok false for a failed call or an unreadable
// property; otherwise a value, or an object (which may be null when the
// member answers with no object).
struct Answer {
  bool ok = false;
  QVariant value;
  DispatchPtr object;
  bool isObject = false;

  static Answer Fail() { return {}; }
  static Answer Of(const QVariant& v) { return {true, v, nullptr, false}; }
  static Answer Obj(DispatchPtr o) { return {true, QVariant(), std::move(o), true}; }
};

class Dispatch : public std::enable_shared_from_this<Dispatch> {
 public:
  virtual ~Dispatch() = default;
  // The object's type for the fault hooks ("Folder", "MailItem", ...).
  virtual QString TypeName() const = 0;
  // The object's own name for the fault hooks (a folder's name, an item's file).
  virtual QString FaultName() const { return QString(); }
  // A property read or a method call; member is in lower case.
  virtual Answer Call(const QString& member, const QVariantList& args) = 0;
  // A property write; false when the object has no such writable property.
  virtual bool Put(const QString& member, const QVariant& value);
};

// An object passed as an argument ("IDispatch*"): what asVariant gives.
struct DispatchRef {
  DispatchPtr object;
};

// The object an argument carries, or null.
DispatchPtr DispatchOf(const QVariant& v);

}  // namespace ax

Q_DECLARE_METATYPE(ax::DispatchRef)
