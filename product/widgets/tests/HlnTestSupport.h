#pragma once
// Shared set-up of the product widget tests: one application per process, the
// framework's and the product's collections loaded by the control layer's own
// loader, forms built through it, renders saved for a person to look at, and a
// capture of Qt's messages.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPluginLoader>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "loom/control/GuiLoader.h"
#include "loom/control/IWidgets.h"
#include "loom/control/tests/helper/FormsTestCore.h"

namespace hlntest {

inline QApplication* App() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "hlnwidgets_test";
  static char* argv[] = {name, nullptr};
  return new QApplication(argc, argv);
}

inline QString CollectionPath() { return QString(NV_BIN_DIR) + "/libHlnWidgets.so"; }

// The control layer's loader with both collections of the product's family.
struct Loader {
  Loader() {
    App();
    core = std::make_unique<FormsTestCore>();
    core->AddConfiguration(100, QString("<widgets>") + NV_BIN_DIR + "/libLoomWidgets.so</widgets><widgets>" + NV_BIN_DIR + "/libHlnWidgets.so</widgets>");
    gui = std::make_unique<GuiLoader>(core.get(), nullptr);
    gui->UpdateConfiguration(nullptr);
  }
  // The product collection as the control layer holds it.
  IWidgets* Product() const {
    for (WidgetCollection* c : gui->Collections())
      if (c->GetFilePath() == CollectionPath()) return c->GetWidgets();
    return nullptr;
  }
  std::unique_ptr<QWidget> Form(const QString& file) {
    QFile ui(QString(NV_TEST_DATA_DIR) + "/" + file);
    if (!ui.open(QIODevice::ReadOnly)) return nullptr;
    return std::unique_ptr<QWidget>(gui->LoadFromUiFile(&ui, nullptr));
  }
  QWidget* Create(const char* className, QWidget* parent = nullptr) {
    return qobject_cast<QWidget*>(
        Product()->CreateWidget(QString::fromLatin1(className), parent, QStringLiteral("made"), nullptr));
  }
  std::unique_ptr<FormsTestCore> core;
  std::unique_ptr<GuiLoader> gui;
};

// The widget as it paints itself. A person who wants to look at it names a
// folder in NV_TEST_PICTURES; the test run itself writes no picture anywhere.
inline QImage Render(QWidget* widget, const QString& name) {
  QImage image(widget->size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  widget->render(&image);
  const QString folder = qEnvironmentVariable("NV_TEST_PICTURES");
  if (!folder.isEmpty() && QDir().mkpath(folder))
    image.save(folder + QStringLiteral("/hln_") + name + QStringLiteral(".png"));
  return image;
}

inline bool Near(QRgb a, QColor b, int tolerance = 12) {
  return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance &&
         qAbs(qBlue(a) - b.blue()) <= tolerance;
}

inline QStringList& Messages() {
  static QStringList messages;
  return messages;
}
inline void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { Messages().append(text); }

struct MessageCapture {
  MessageCapture() {
    Messages().clear();
    previous = qInstallMessageHandler(Capture);
  }
  ~MessageCapture() { qInstallMessageHandler(previous); }
  int Count(const QString& text) const { return static_cast<int>(Messages().count(text)); }
  int Containing(const QString& part) const { return static_cast<int>(Messages().filter(part).size()); }
  QtMessageHandler previous;
};

}  // namespace hlntest
