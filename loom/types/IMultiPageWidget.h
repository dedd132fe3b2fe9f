#pragma once
// The one interface of every page container: declarations and widgets switch, count,
// fetch, add and remove pages through it without knowing which container they talk to.
#include <QObject>
#include <QString>
#include <QtPlugin>

#include "loom/types/LoomPluginIds.h"

class QWidget;

class IMultiPageWidget {
 public:
  virtual ~IMultiPageWidget() = default;
  virtual int GetPageCount() const = 0;
  virtual int GetCurrentPage() const = 0;
  // A negative index means the current page; null when there is no such page.
  virtual QWidget* GetPage(int index) = 0;
  virtual QObject* Object() = 0;
  // The first page whose object name equals the name exactly.
  virtual void SetCurrentPage(const QString& name) = 0;
  virtual void SetCurrentPage(int index) = 0;
  // -1 appends.
  virtual void AddPage(QWidget* page, int index) = 0;
  // Takes the page out of the container; the widget is neither deleted nor re-parented.
  virtual void RemovePage(int index) = 0;
  // Each implementer declares these as its own Qt signals.
  virtual void CurrentPageChanged(const QString& name) = 0;
  virtual void CurrentPageChanged(int index) = 0;
  virtual void CurrentPageTitleChanged(const QString& title) = 0;
};

Q_DECLARE_INTERFACE(IMultiPageWidget, LOOM_IMULTIPAGEWIDGET_IID)
