/*
 * Wraps a shared automation object and turns signature-style calls into its Call and Put.
 * querySubObject and dynamicCall take the argument count from the signature, fit their arguments
 * to it and go through Invoke, as property does without arguments. Invoke checks the thread and
 * COM, lets the hook and the faults act, and only then calls the object. A wrapper that holds an
 * object must be used and destroyed on the thread that made it, before that thread's last
 * CoUninitialize.
 */
#include "agent/mail/automation/AxObject.h"

#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/MailStoreClasses.h"

namespace {

// "SaveAs(char*,dword)" -> "SaveAs" and 2 arguments; "Count" -> a property.
QString MemberName(const char* signature, int* argCount) {
  const QString sig = QString::fromLatin1(signature).trimmed();
  const int open = sig.indexOf(QLatin1Char('('));
  if (open < 0) {
    *argCount = 0;
    return sig;
  }
  const int close = sig.lastIndexOf(QLatin1Char(')'));
  // With no closing parenthesis the length is -1, which makes mid take the rest of the text.
  const QString params = sig.mid(open + 1, close > open ? close - open - 1 : -1).trimmed();
  *argCount = params.isEmpty() ? 0 : static_cast<int>(params.count(QLatin1Char(',')) + 1);
  return sig.left(open).trimmed();
}

// Fits the four optional arguments to the signature: a count of 1 keeps only the first, and a
// count of 6 adds two invalid variants.
QVariantList Args(int count, std::initializer_list<QVariant> given) {
  QVariantList out;
  for (const QVariant& v : given) {
    if (out.size() >= count) break;
    out.append(v);
  }
  while (out.size() < count) out.append(QVariant());
  return out;
}

}  // namespace

AxObject::AxObject(const QString& classId, QObject* parent)
    : QObject(parent), m_classId(classId), m_thread(QThread::currentThreadId()) {
  ax::RequireCom("CoCreateInstance");
  // A fault of any kind leaves the wrapper null, just as a class that cannot be created does.
  if (auto fault = ax::TakeFault(classId, QStringLiteral("new"), QString())) {
    return;
  }
  m_object = ax::CreateObject(classId);
}

AxObject::AxObject(ax::DispatchPtr object, const QString& classId, QObject* parent)
    : QObject(parent), m_object(std::move(object)), m_classId(classId),
      m_thread(QThread::currentThreadId()) {}

AxObject::~AxObject() {
  // Releasing a reference is a COM call too: it must happen before the thread
  // releases COM.
  if (m_object) CheckUse("Release");
  // Fetched child wrappers are destroyed after this body, by QObject's destructor, and each makes
  // the same check, so COM must stay initialised until they are gone too.
  m_object.reset();
}

void AxObject::CheckUse(const char* member) const {
  ax::RequireCom(member);
  if (m_thread != QThread::currentThreadId()) {
    ax::ComDefect("automation object used outside the thread that made it", member);
  }
}

ax::Answer AxObject::Invoke(const char* signature, const QVariantList& args) const {
  CheckUse(signature);
  if (!m_object) return ax::Answer::Fail();
  int count = 0;
  const QString member = MemberName(signature, &count);
  // An object's name may cost a file read (a folder's): only when a hook may match on it.
  if (ax::Watching()) {
    const QString type = m_object->TypeName();
    const QString name = m_object->FaultName();
    // The hook runs before the faults are searched and with their lock free, so it may add a fault
    // that strikes this very call.
    ax::RunCallHook(type, member, name);
    if (auto fault = ax::TakeFault(type, member, name)) {
      switch (*fault) {
        case ax::FaultKind::Fail: return ax::Answer::Fail();
        // A successful answer with a null object: querySubObject still returns a wrapper, whose
        // isNull is true.
        case ax::FaultKind::Null: return ax::Answer::Obj(nullptr);
        // Reports success without reaching the object, so nothing is written.
        case ax::FaultKind::NoWrite: return ax::Answer::Of(QVariant());
      }
    }
  }
  // Objects expect member names in lower case, while the hook and the faults get the spelling of
  // the signature.
  return m_object->Call(member.toLower(), args);
}

AxObject* AxObject::querySubObject(const char* name, const QVariant& a1, const QVariant& a2,
                                   const QVariant& a3, const QVariant& a4) {
  int count = 0;
  MemberName(name, &count);
  const ax::Answer a = Invoke(name, Args(count, {a1, a2, a3, a4}));
  if (!a.ok || !a.isObject) return nullptr;
  // The wrapper is made even for a null object, so callers must test isNull as well as the
  // pointer.
  return new AxObject(a.object, a.object ? a.object->TypeName() : QString(), this);
}

QVariant AxObject::dynamicCall(const char* function, const QVariant& a1, const QVariant& a2,
                               const QVariant& a3, const QVariant& a4) {
  int count = 0;
  MemberName(function, &count);
  const ax::Answer a = Invoke(function, Args(count, {a1, a2, a3, a4}));
  if (!a.ok) return QVariant();
  // An object comes back as a DispatchRef, which shares ownership, and not as a child wrapper.
  if (a.isObject) return a.object ? QVariant::fromValue(ax::DispatchRef{a.object}) : QVariant();
  return a.value;
}

QVariant AxObject::property(const char* name) const {
  const ax::Answer a = Invoke(name, {});
  // A property that holds an object reads as invalid here; querySubObject fetches it.
  if (!a.ok || a.isObject) return QVariant();
  return a.value;
}

bool AxObject::setProperty(const char* name, const QVariant& value) {
  CheckUse(name);
  if (!m_object) return false;
  const QString member = QString::fromLatin1(name).trimmed();
  // A fault of any kind stops the write before it reaches the object.
  if (ax::Watching() && ax::TakeFault(m_object->TypeName(), member, m_object->FaultName())) return false;
  return m_object->Put(member.toLower(), value);
}

QVariant AxObject::asVariant() const {
  CheckUse("asVariant");
  if (!m_object) return QVariant();
  return QVariant::fromValue(ax::DispatchRef{m_object});
}
