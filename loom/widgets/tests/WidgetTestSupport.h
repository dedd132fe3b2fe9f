#pragma once
// Shared set-up of the widget tests: one application per process, the collection
// loaded the way the control layer loads it, and a capture of Qt's messages.
#include <QApplication>
#include <QPluginLoader>
#include <QStringList>
#include <QWidget>

#include "loom/control/IWidgets.h"

namespace widgettest {

inline QApplication* App() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "loomwidgets_test";
  static char* argv[] = {name, nullptr};
  return new QApplication(argc, argv);
}

inline QString LibraryPath() { return QString(NV_BIN_DIR) + "/libLoomWidgets.so"; }

// The collection's plug-in object, cast to the interface identifier only.
inline IWidgets* Collection() {
  App();
  static QPluginLoader* loader = new QPluginLoader(LibraryPath());
  QObject* root = loader->instance();
  return root ? static_cast<IWidgets*>(root->qt_metacast(LOOM_IWIDGETS_IID)) : nullptr;
}

// A widget made by the collection for a class the library does not export.
inline QWidget* Create(const char* className, QWidget* parent = nullptr) {
  return qobject_cast<QWidget*>(Collection()->CreateWidget(QString::fromLatin1(className), parent,
                                                          QStringLiteral("made"), nullptr));
}

inline QStringList& Messages() {
  static QStringList messages;
  return messages;
}

inline void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { Messages().append(text); }

// Captures Qt's messages while it lives.
struct MessageCapture {
  MessageCapture() {
    Messages().clear();
    previous = qInstallMessageHandler(Capture);
  }
  ~MessageCapture() { qInstallMessageHandler(previous); }
  int Count(const QString& text) const { return static_cast<int>(Messages().count(text)); }
  QtMessageHandler previous;
};

}  // namespace widgettest
