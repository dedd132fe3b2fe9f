#pragma once
// Owns every dialog of the control layer: keeps the configured resource and
// form files loaded, builds one definition per configured form, and runs
// modal requests of other threads (flyers among them) on the GUI thread
// while the requesting thread waits in a loop of its own.
#include <QEventLoop>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QStringList>
#include <QTimeLine>
#include <QVariantHash>
#include <QWaitCondition>

#include "loom/control/IDialogManager.h"
#include "loom/control/RemoteWindows.h"
#include "loom/types/VariableIdentifier.h"

class DialogDefinition;
class IConfigurationEntry;
class IControlCore;
class IDataPeer;
class IGuiLoader;
class IInternalGuiLoader;
namespace blueprinter {
class Blueprinter;
}

class DialogInstance : public QObject {
  Q_OBJECT
 public:
  DialogInstance(const DialogFlags& flags, const QVariantHash& data, QSemaphore* gate);

  const QString& GetWindowIdentifier() const { return windowIdentifier; }
  void SetWindowIdentifier(const QString& identifier) { windowIdentifier = identifier; }
  DialogDefinition* GetDefinition() const { return definition; }
  quint64 GetDefinitionSerial() const { return definitionSerial; }
  const QVariantHash& GetData() const { return data; }
  const DialogFlags& GetFlags() const { return flags; }
  DialogFlags GetFlyerLevel() const { return DialogFlags(flags.FlyerLevel()); }

  // The hand-over of the definition: the requesting thread holds the mutex
  // from the start and gives it up only while it waits for the definition.
  void LockForHandOver();
  void SetDefinition(DialogDefinition* definition);
  // Runs the request's loop and returns its code.
  int Exec();

  int handOverTimeoutMs = 5000;
  int flyDurationMs = 1000;
  int closeDelayMs = 8000;

 signals:
  void NotifySignal(DialogInstance* instance, VariableIdentifier identifier);
  void DialogWakingUpSignal();
  void DialogWokenSignal();

 public slots:
  void NotifySlot(VariableIdentifier identifier) { emit NotifySignal(this, identifier); }
  void DialogWokenSlot();
  void OnTimeToFadeSlot();
  // From any thread. The first end counts; one that comes before the loop
  // runs is kept and ends the loop as soon as it starts.
  void ExitSlot(int code);

 private:
  void ReleaseHandOver();

  QString windowIdentifier;
  DialogDefinition* definition = nullptr;
  quint64 definitionSerial = 0;
  QEventLoop loop;
  QSemaphore* gate;
  QMutex mutex;
  QWaitCondition wakeUp;
  bool handOverHeld = false;
  bool definitionSet = false;
  QVariantHash data;
  DialogFlags flags;
  QTimeLine* flyTimeLine;
  QTimeLine* closeTimeLine;
  QMutex exitMutex;
  bool exitRequested = false;
  int exitCode = 0;
};

class DialogManager : public QObject, public IDialogManager {
  Q_OBJECT
 public:
  DialogManager(IControlCore* core, IGuiLoader* guiLoader);
  ~DialogManager() override;

  // IDialogManager
  int DoModal(const DialogFlags& flags, const QVariantHash& data, QString windowIdentifier) override;
  void Exit(const QString& windowIdentifier, int code) override;

  virtual void Initialize(blueprinter::Blueprinter* sharedBlueprinter);
  virtual void ShutdownWarning();
  virtual void Shutdown();
  virtual QSet<QWidget*> GetDialogWidgets();
  bool UpdateConfiguration();

  bool VerifyPointAppPrefix(const QString& path, int family);
  const QStringList& LoadedResources() const { return loadedResources; }
  const QList<DialogDefinition*>& Definitions() const { return definitions; }
  IGuiLoader* GetGuiLoader() const { return guiLoader; }
  RemoteWindowObserver* GetRemoteWindowObserver() { return &remoteWindowObserver; }
  // A request's fly-in and automatic-close time lines, and how long it waits
  // for the GUI thread to build its dialog.
  int flyDurationMs = 1000;
  int closeDelayMs = 8000;
  int handOverTimeoutMs = 5000;

  // The form file of a request's flags; selector 0 names it in the data.
  static QString FormOfRequest(const DialogFlags& flags, const QVariantHash& data);

 signals:
  void CreateDialogSignal(DialogInstance* instance);
  void DestroyDialogSignal(DialogDefinition* definition);
  void UiFilesUpdated(QStringList files);
  void WidgetCollection_Initializing(int, QString);
  void WidgetCollection_Available(int, QString);
  void WidgetCollection_Unloading(int, QString);
  void WidgetCollection_Unloaded(int, QString);

 public slots:
  virtual void UpdateGlobalStyleSheet();
  void CreateDialogSlot(DialogInstance* instance);
  void DestroyDialogSlot(DialogDefinition* definition);

 private:
  void LoadResources(const QList<IConfigurationEntry*>& entries);
  void UnloadObsoleteResources(const QList<IConfigurationEntry*>& entries);
  void UnloadObsoleteUiFiles(const QList<IConfigurationEntry*>& entries);
  void ReadUiFiles(const QList<IConfigurationEntry*>& entries);
  DialogDefinition* PreprocessUiFile(IConfigurationEntry* entry, const QString& windowIdentifier,
                                     const QVariantHash& data);
  DialogDefinition* ReadOneUiFile(const QString& windowIdentifier, const QString& fileName,
                                  const QVariantHash& data);
  void CloseObsoletedFlyers(DialogInstance* instance);
  QList<IConfigurationEntry*> EntriesOf(const QString& type);

  IControlCore* core;
  IDataPeer* dataPeer;
  blueprinter::Blueprinter* sharedBlueprinter = nullptr;
  IDataPeer* observerPeer;
  RemoteWindowObserver remoteWindowObserver;
  IGuiLoader* guiLoader;
  IInternalGuiLoader* internalLoader = nullptr;
  QList<DialogDefinition*> definitions;
  QSemaphore gate{0};
  QSet<DialogInstance*> liveInstances;
  QMutex instancesMutex;
  QStringList loadedResources;
  VariableIdentifier styleSheetVariable;
  // Definitions of ended requests waiting for DestroyDialogSlot, by serial:
  // an update may have deleted one meanwhile and a new one taken its address.
  QHash<DialogDefinition*, quint64> pendingDestroys;
};
