#pragma once
// Builds forms with the widgets of the configured widget collections (Qt
// plug-ins implementing IWidgets), Qt's own widgets as the fall-back, and
// hands every action of a form to the registered action handlers.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPluginLoader>
#include <QUiLoader>

#include "loom/control/IGuiLoader.h"
#include "loom/control/ProductConfiguration.h"

class IActionHandler;
class IControlCore;
class IWidgets;

class WidgetCollection : public QObject {
  Q_OBJECT
 public:
  // Loads at once; the parent is the form loader.
  WidgetCollection(int pointAppFamilyId, const QString& filePath, const QString& dependsOn, QObject* parent);
  ~WidgetCollection() override;

  void Load();
  void Unload();
  int GetPointAppFamilyId() const { return pointAppFamilyId; }
  IWidgets* GetWidgets() const { return widgets; }
  const QString& GetFilePath() const { return filePath; }
  const QString& GetDependsOn() const { return dependsOn; }

 signals:
  void Initializing(int pointAppFamilyId, QString filePath);
  void Available(int pointAppFamilyId, QString filePath);
  void Unloading(int pointAppFamilyId, QString filePath);
  void Unloaded(int pointAppFamilyId, QString filePath);

 private:
  int pointAppFamilyId;
  QString filePath;
  QString dependsOn;
  QPluginLoader* loader = nullptr;
  IWidgets* widgets = nullptr;
};

class GuiLoader : public QUiLoader, public IInternalGuiLoader {
  Q_OBJECT
 public:
  GuiLoader(IControlCore* core, QObject* parent);
  ~GuiLoader() override;

  // IGuiLoader
  void ClearCurrentDialog() override { currentDialog = nullptr; }
  QStringList GetPluginPaths() override { return pluginPaths(); }
  void ClearPluginPaths() override { clearPluginPaths(); }
  void AddPluginPath(const QString& path) override { addPluginPath(path); }
  void SetCurrentDialog(IDialogDefinition* dialog) override { currentDialog = dialog; }
  void SetWorkingDirectory(const QDir& directory) override { setWorkingDirectory(directory); }
  QDir GetWorkingDirectory() override { return workingDirectory(); }
  QWidget* LoadFromUiFile(QIODevice* device, QWidget* parent) override;
  // IInternalGuiLoader
  bool UpdateConfiguration(QStringList* widgetFiles) override;

  void UnloadWidgetCollection(int index);
  const QList<WidgetCollection*>& Collections() const { return collections; }

  // The prototypes every loader offers actions to, in registration order.
  static void RegisterActionHandler(IActionHandler* prototype);
  static QList<IActionHandler*>& ActionHandlers();
  // The dependency order of the descriptors; those left unresolved are
  // named in one warning and left out.
  static QList<ComponentDescriptor> OrderByDependencies(const QSet<ComponentDescriptor>& descriptors);

 public slots:
  void UnloadObsoleteWidgetCollections(QStringList widgetFiles);

 signals:
  void Initializing(int, QString);
  void Available(int, QString);
  void Unloading(int, QString);
  void Unloaded(int, QString);

 protected:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;
  QAction* createAction(QObject* parent, const QString& name) override;

 private:
  // Whether the class has the signal NotifyWidget(QString,QVariant), looked
  // up once per class: a form holds many widgets of few classes. Forgotten
  // when a collection unloads, as its classes go with it.
  bool Notifies(const QMetaObject* meta);

  IControlCore* core;
  IDialogDefinition* currentDialog = nullptr;
  QList<WidgetCollection*> collections;
  QHash<const QMetaObject*, bool> notifyingClasses;
};
