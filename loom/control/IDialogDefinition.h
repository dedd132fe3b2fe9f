#pragma once
// One loaded form, as the form loader and the action handlers see it.
class QObject;
class QWidget;
class IDataPeer;

class IDialogDefinition {
 public:
  virtual ~IDialogDefinition() {}
  // The definition as a QObject: UiFileLoaded(IControlCore*), OnWidget(QString, QVariant), save(QString).
  virtual QObject* GetObject() = 0;
  // The form's top widget, or null.
  virtual QWidget* GetDialog() = 0;
  virtual IDataPeer* GetDataPeer() = 0;
  virtual QObject* GetReceiver() = 0;
  virtual int GetPointAppFamilyId() = 0;
};
