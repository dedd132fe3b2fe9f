#pragma once
// Fault hooks of the automation stand-in, so that tests reach every error path
// of the code that drives the mail stores. A fault names the object type
// ("Application", "Namespace", "Folder", "Folders", "Items", "MailItem",
// "ContactItem", "Attachments", "SafeMailItem", "SafeContactItem", a class
// name for a creation, "COM" for the initialisation), a member (case does not
// count; "new" is the creation) and optionally the name of the one object it
// applies to (a folder's Name, an item's file name).
//
// The hooks are set in process with AddFault, or as a text (AddFaults):
// entries separated by ";", each "Type:Member[@Name][=fail|null|nowrite]".
// Only the test builds of the agent programs take that text from the
// environment (NV_AX_FAULTS); the shipped programs never read it.
#include <QString>
#include <functional>
#include <optional>

namespace ax {

enum class FaultKind {
  Fail,     // the call yields no object, the property cannot be read, the method does nothing
  Null,     // the call yields a wrapper that holds no COM object
  NoWrite,  // a save or store reports nothing and writes nothing
};

struct Fault {
  QString type;
  QString member;
  QString name;      // empty: any object of the type
  FaultKind kind = FaultKind::Fail;
  int skip = 0;      // matching calls let through before the fault strikes
  int times = -1;    // how often it strikes; -1 for ever
};

void AddFault(const Fault& fault);
void ClearFaults();
// Adds the faults of a text in that form; false when an entry is malformed.
bool AddFaults(const QString& text);

// A function told of every member call before it runs (type, member, object
// name), so that a test can act at a given point of a walk; empty to remove.
using CallHook = std::function<void(const QString& type, const QString& member, const QString& name)>;
void SetCallHook(CallHook hook);
void RunCallHook(const QString& type, const QString& member, const QString& name);

// Whether a fault or a call hook is set:
// without one the object names the hooks match on need not be worked out.
bool Watching();

// The fault that strikes this call, if any (consumes one strike).
std::optional<FaultKind> TakeFault(const QString& type, const QString& member, const QString& name);

}  // namespace ax
