#pragma once
// The form loader as the dialogs and the widget collections see it.
#include <QDir>
#include <QStringList>

class QIODevice;
class QWidget;
class IDialogDefinition;

class IGuiLoader {
 public:
  virtual ~IGuiLoader() {}
  virtual void ClearCurrentDialog() = 0;
  virtual QStringList GetPluginPaths() = 0;
  virtual void ClearPluginPaths() = 0;
  virtual void AddPluginPath(const QString& path) = 0;
  // The dialog whose form is being built: its family chooses the collections,
  // and its widgets' reports and actions go to it.
  virtual void SetCurrentDialog(IDialogDefinition* dialog) = 0;
  virtual void SetWorkingDirectory(const QDir& directory) = 0;
  virtual QDir GetWorkingDirectory() = 0;
  virtual QWidget* LoadFromUiFile(QIODevice* device, QWidget* parent) = 0;
};

class IInternalGuiLoader : public IGuiLoader {
 public:
  // Loads the configured widget collections and lists their files; always true.
  virtual bool UpdateConfiguration(QStringList* widgetFiles) = 0;
};
