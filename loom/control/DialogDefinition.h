#pragma once
// One configured form: its widgets built through the form loader, bound to
// shared variables by its own declaration handler, shown and closed by
// trigger variables, and the request data of a modal dialog published as the
// dialog's local variables.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantHash>
#include <QWidget>

#include "loom/control/IDialogDefinition.h"
#include "loom/types/VariableIdentifier.h"
#include "loom/types/VariableIdentifiers.h"

class IConfigurationEntry;
class IControlCore;
class IGuiLoader;
namespace blueprinter {
class Blueprinter;
class IInterpreter;
}  // namespace blueprinter

class DialogDefinition : public QObject, public IDialogDefinition {
  Q_OBJECT
 public:
  DialogDefinition(IControlCore* core, IGuiLoader* guiLoader, QWidget* dialog, const VariableIdentifier& reloadTrigger,
                   blueprinter::Blueprinter* blueprinter, const QString& windowIdentifier, int pointAppFamilyId);
  ~DialogDefinition() override;

  // IDialogDefinition
  QObject* GetObject() override { return this; }
  QWidget* GetDialog() override { return dialog.data(); }
  IDataPeer* GetDataPeer() override { return dataPeer; }
  QObject* GetReceiver() override { return this; }
  int GetPointAppFamilyId() override { return pointAppFamilyId; }

  virtual void Configure(IConfigurationEntry* entry);
  virtual QString GetUiFilePath() { return uiFilePath; }
  virtual QString GetUiFileName();
  virtual bool MatchesEntry(IConfigurationEntry* entry);
  virtual const char* GetNotifySlot() { return "1OnNotify(VariableIdentifier)"; }

  void LoadAndInitialize(const QVariantHash& data);
  const QString& GetWindowIdentifier() const { return windowIdentifier; }
  // Unique for the process's life, unlike the address, which a later
  // definition may take.
  quint64 Serial() const { return serial; }
  // The package of the dialog's locals, without "@" and ":".
  QString LocalsPackage() const;

 signals:
  void DoUpdateGUI(VariableIdentifier identifier);
  void Show();
  void Close();
  void UiFileLoaded(IControlCore* core);
  void FinishedSignal(int code);
  void NotifySignal(VariableIdentifier identifier);

 public slots:
  void OnNotify(VariableIdentifier identifier);
  void OnUpdateGUI(VariableIdentifier identifier);
  void OnLoad();
  void OnReload();
  void OnWidget(QString text, QVariant value);
  void OnShow();
  void OnClose();
  void save(QString selection = QString());
  void OnSave(QString selection = QString());
  void Close(int code);
  void OnFly(int frame);
  void OnWidgetDestroyed();
  void UpdateStyleSheet();
  void OnFinished(int code);
  void OnVisibilityUpdated();

 private:
  void LoadUiFile();
  void InitializeDeclarations(const QVariantHash& data);
  void InitializeLocals(const QVariantHash& data);
  void DeclareWidget(QWidget* widget, QString package);
  void DeclareProperty(QObject* widget, const QString& name, const QVariant& value, const QString& package);
  // read: the framework properties of the widget as DeclareWidget read them
  // (name, value), or null to read them here.
  void DeclareLocalizableProperties(QWidget* widget, const QString& package,
                                    const QList<QPair<QByteArray, QVariant>>* read = nullptr);
  void ApplyShieldIcon(QWidget* widget, const QList<QByteArray>& dynamic);
  void ConnectDialogSignals();
  void AssignTriggers(VariableIdentifiers& set, const QString& text);
  bool HasTriggerFired(const VariableIdentifier& identifier);
  bool IsShowConditionTrue();
  void Subscribe(const VariableIdentifier& identifier);
  void HideDialogInstantly();
  void DeleteDialog();
  void DeleteBlueprinter();
  void DeleteDataPeer();

  const quint64 serial;
  IControlCore* core;
  IDataPeer* dataPeer = nullptr;
  int pointAppFamilyId;
  QPointer<QWidget> dialog;
  blueprinter::IInterpreter* interpreter = nullptr;
  IGuiLoader* guiLoader;
  blueprinter::Blueprinter* blueprinter;
  bool ownsBlueprinter = false;
  QString uiFilePath;
  QString windowIdentifier;
  VariableIdentifiers showTriggers;
  VariableIdentifiers closeTriggers;
  QHash<QString, int> lastTriggerValues;
  QString showCondition;
  VariableIdentifier reloadTrigger;
  VariableIdentifier styleSheetVariable;
  // Everything subscribed through the peer, to be undone in the destructor.
  VariableIdentifiers subscribed;
};

// The variable of a family's style sheet: "@Applications\<family>\<sub>\Customization:style_sheet"
// for family 100, "@Applications\<family>\Customization:style_sheet" otherwise.
QString BuildStyleSheetIdentifier(int family, int sub);
