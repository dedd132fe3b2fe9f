#pragma once
// A form action's behaviour, chosen by the action's object name.
class QAction;
class QObject;
class QString;
class IControlCore;
class IDialogDefinition;

class IActionHandler {
 public:
  virtual ~IActionHandler() {}
  // A new handler bound to the action when the name fits this kind, else null.
  virtual IActionHandler* CreateInstance(const QString& name, QAction* action, IDialogDefinition* dialog) = 0;
  virtual QObject* GetObject() = 0;
  virtual void Initialize(IControlCore* core) = 0;
};
