#pragma once
// The behaviour of form actions, chosen by the action's object name: invoke,
// menu, popup, save, store and trigger. Each kind exists once as a prototype
// that only creates handler instances; an instance is a child of its action.
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include "loom/control/IActionHandler.h"
#include "loom/types/VariableIdentifier.h"

class QAction;
class QWidget;
class IDataPeer;
namespace blueprinter {
class Blueprinter;
}

// Creates the six prototypes once, in their registration order.
void EnsureActionHandlerPrototypes();

class ActionHandler : public QObject, public IActionHandler {
  Q_OBJECT
 public:
  explicit ActionHandler(QObject* parent) : QObject(parent) {}
  QObject* GetObject() override { return this; }

 public slots:
  // Every kind but the menu re-reads its action once the form is built.
  virtual void Initialize() {}
  void Initialize(IControlCore*) override { Initialize(); }
};

class InvokeActionHandler : public ActionHandler {
  Q_OBJECT
 public:
  InvokeActionHandler(QAction* action = nullptr, IDataPeer* peer = nullptr);
  IActionHandler* CreateInstance(const QString& name, QAction* action, IDialogDefinition* dialog) override;
  using ActionHandler::Initialize;

 public slots:
  void Initialize() override;
  void TriggerHelper(VariableIdentifier identifier, QVariant value);

 private:
  QAction* action;
  VariableIdentifier identifier;
  IDataPeer* dataPeer;
};

class MenuActionHandler : public ActionHandler {
  Q_OBJECT
 public:
  MenuActionHandler(QAction* action = nullptr, IDataPeer* peer = nullptr, IDialogDefinition* dialog = nullptr);
  ~MenuActionHandler() override;
  IActionHandler* CreateInstance(const QString& name, QAction* action, IDialogDefinition* dialog) override;
  QString GetPackage();

 signals:
  void DoUpdateMenu(VariableIdentifier identifier);

 public slots:
  void OnNotify(VariableIdentifier identifier) { emit DoUpdateMenu(identifier); }
  void Initialize(IControlCore* core) override;
  void OnUpdateMenu(VariableIdentifier identifier);

 private:
  QAction* action;
  IDataPeer* dataPeer;
  IDialogDefinition* dialog;
  QMutex mutex;
  blueprinter::Blueprinter* blueprinter = nullptr;
};

class PopupActionHandler : public ActionHandler {
  Q_OBJECT
 public:
  PopupActionHandler(QAction* action = nullptr, IDialogDefinition* dialog = nullptr);
  IActionHandler* CreateInstance(const QString& name, QAction* action, IDialogDefinition* dialog) override;
  using ActionHandler::Initialize;

 public slots:
  void Initialize() override;
  void OnPopup();

 private:
  static QWidget* FindTopLevel(const QString& name);

  QAction* action;
  // Both may belong to another form that an update deletes: guarded, and
  // looked up again once gone.
  QPointer<QWidget> parentWidget;
  QString targetName;
  QPointer<QWidget> target;
  IDialogDefinition* dialog;
};

class SaveActionHandler : public ActionHandler {
  Q_OBJECT
 public:
  SaveActionHandler(QAction* action = nullptr, const QString& text = QString(), IDialogDefinition* dialog = nullptr);
  IActionHandler* CreateInstance(const QString& name, QAction* action, IDialogDefinition* dialog) override;
  using ActionHandler::Initialize;

 public slots:
  void Initialize() override;
  void OnSave();

 private:
  QAction* action;
  QString text;
  IDialogDefinition* dialog;
};

class StoreActionHandler : public ActionHandler {
  Q_OBJECT
 public:
  StoreActionHandler(QAction* action = nullptr, IDataPeer* peer = nullptr);
  IActionHandler* CreateInstance(const QString& name, QAction* action, IDialogDefinition* dialog) override;
  using ActionHandler::Initialize;

 public slots:
  void Initialize() override;
  void OnTrigger();

 private:
  QAction* action;
  VariableIdentifier identifier;
  QString value;
  IDataPeer* dataPeer;
};

class TriggerActionHandler : public ActionHandler {
  Q_OBJECT
 public:
  TriggerActionHandler(QAction* action = nullptr, IDataPeer* peer = nullptr);
  IActionHandler* CreateInstance(const QString& name, QAction* action, IDialogDefinition* dialog) override;
  using ActionHandler::Initialize;

 public slots:
  void Initialize() override;
  void OnTrigger();

 private:
  QAction* action;
  VariableIdentifier identifier;
  IDataPeer* dataPeer;
};
