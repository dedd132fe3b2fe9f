#include "loom/control/HosterPlugin.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cstdio>

#include "foundation/jsonette/Jsonette.h"
#include "loom/control/ControlCore.h"
#include "platform/Session.h"

HosterPlugin::HosterPlugin(const QByteArray& instanceKeyPath, int c, char** v)
    : settings(QString::fromLocal8Bit(instanceKeyPath)), argc(c), argv(v),
      life(std::make_shared<HosterLife>()), programName("Unknown") {
  FrameworkLog::SetLogSettings(settings);
  FrameworkLog::Install();
  if (argc > 0) {
    programName = QString::fromLocal8Bit(argv[0]);
    FrameworkLog::OpenThreadLogFile(programName);
    FrameworkLog::SetProcessLogFileName(programName);
  }
  qDebug() << "HosterPlugin::HosterPlugin: ControlCore initialized";
}

HosterPlugin::~HosterPlugin() {
  EndLife();
  // After Run the framework's handler is gone and the toolkit's own would put
  // the line on standard error, after the host's reason: only when asked.
  if (FrameworkLog::DebugLinesKeptToRule()) qDebug() << "HosterPlugin::~HosterPlugin";
}

void HosterPlugin::SetParameters(const QByteArray& parameters) {
  qDebug().noquote() << "HosterPlugin::SetParameters, parameters=" << parameters;
  if (parameters.isEmpty()) return;
  QString text = QString::fromUtf8(parameters);
  bool ok = false;
  QVariant value = Jsonette::JsonToQVariant(text, &ok);
  if (!ok || (value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantHash)) {
    qWarning().noquote() << "HosterPlugin::SetParameters, could not parse parameters: " << text;
    return;
  }
  QString file = value.toHash().value("ConfigurationFile").toString();
  if (!file.isEmpty() && QFileInfo(file).isFile()) {
    qDebug().noquote() << "HosterPlugin::SetParameters, debugConfigurationFile: " << file;
    debugConfigurationFile = file;
    std::lock_guard<std::mutex> lock(life->mutex);
    if (life->core) life->core->SetDebugConfigurationFile(file);
  } else {
    qWarning().noquote()
        << "HosterPlugin::SetParameters, the file" << file
        << "could not be found. LOOM will now load the installed configurations. (This "
           "behavior may change in the future!)";
  }
}

int HosterPlugin::Run() {
  qDebug() << "HosterPlugin::Run";
  // Without a display it can use (none at all, or one that refuses or keeps
  // resetting the connection) the toolkit would abort the whole host as the
  // core is made; the life ends here instead, failed, and the host ends with
  // its own code. A person who started the host at a shell reads which
  // display and why in one line.
  plat::DisplayCheck display = plat::CheckDisplay();
  if (!display.Usable()) {
    qWarning().noquote() << "HosterPlugin::Run:" << QString::fromStdString(display.Why());
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, display.Why().c_str());
    EndLife();
    FrameworkLog::Uninstall();
    return kNoDisplay;
  }
  auto* core = new ControlCore(settings, argc, argv, nullptr, {}, nullptr, nullptr);
  // The toolkit's own connection stands: the check's may go.
  display.Release();
  if (!debugConfigurationFile.isEmpty()) core->SetDebugConfigurationFile(debugConfigurationFile);
  {
    std::lock_guard<std::mutex> lock(life->mutex);
    life->core = core;
  }
  QTimer::singleShot(0, this, &HosterPlugin::Initialized);
  qDebug() << "HosterPlugin::Run Initialize";
  core->Initialize();
  qDebug() << "HosterPlugin::Run exec";
  int code = core->exec();
  qDebug().noquote() << "HosterPlugin::Run Helmsman main event loop exited with code:" << code;
  qDebug() << "HosterPlugin::Run Uninitialize";
  EndLife();
  core->Uninitialize();
  delete core;
  FrameworkLog::Uninstall();
  return code;
}

void HosterPlugin::EndLife() {
  {
    std::lock_guard<std::mutex> lock(life->mutex);
    life->phase = HosterLife::Ended;
    life->core = nullptr;
  }
  life->changed.notify_all();
}

void HosterPlugin::Initialized() {
  qDebug() << "HosterPlugin::Initialized";
  {
    std::lock_guard<std::mutex> lock(life->mutex);
    if (life->phase == HosterLife::Starting) life->phase = HosterLife::Running;
  }
  life->changed.notify_all();
}

void HosterPlugin::Stop(const std::shared_ptr<HosterLife>& life) {
  const char* row = "******************************************";
  qDebug().noquote() << row;
  qDebug() << "HosterPlugin::Stop";
  qDebug().noquote() << row;
  std::unique_lock<std::mutex> lock(life->mutex);
  // Bounded by the life itself: the loop starts, or the life ends without it.
  life->changed.wait(lock, [&] { return life->phase != HosterLife::Starting; });
  qDebug() << "HosterPlugin::Stop: ControlCore::exit";
  if (life->phase == HosterLife::Running && life->core) life->core->exit(0);
}
