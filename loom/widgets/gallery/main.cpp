// widgets_gallery DIR: writes a picture of every widget family in its states, made
// through the widget collection the way forms make them, dressed in the sample
// product's style sheet and pictures (as the product's windows are). A visual
// check only. Output it cannot write (a picture, its usage, its count of
// pictures) is said, with why, and ends it with 1; a picture that was there
// then stays as it was.
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QResource>
#include <QHoverEvent>
#include <QIcon>
#include <QPixmap>
#include <QMouseEvent>
#include <QPluginLoader>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "loom/control/IWidgets.h"
#include "platform/MakeFolder.h"
#include "platform/Session.h"
#include "platform/StandardOutput.h"
#include "platform/Utf.h"
#include "platform/WholeFile.h"

namespace {

// A name in a line the program prints, its control characters escaped.
std::string Printable(const QString& text) {
  return plat::Printable(text.toLocal8Bit().toStdString());
}

// Lets the layouts that a property change set off run to their end (a text
// change reaches the outer layout only a few events later).
void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Page stacks cross-fade to a new page shown on screen; the picture shows where they
// arrive, however long a loaded machine takes to get there.
void SettleFades(QWidget* window) {
  const auto fading = [window] {
    const auto faders = window->findChildren<QWidget*>(QStringLiteral("__fader_widget__"));
    return std::any_of(faders.cbegin(), faders.cend(), [](const QWidget* f) { return f->isVisible(); });
  };
  Settle();
  QElapsedTimer bound;
  bound.start();
  while (fading() && bound.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

struct Gallery {
  IWidgets* widgets;
  QDir out;
  int written = 0;
  bool failed = false;
  bool stopped = false;  // a picture could not be written: the rest would fail alike

  // Writes one picture whole in place of the old one, which stays as it was
  // when the new one cannot be written. The first picture that cannot be
  // written ends the run with one line naming the folder: whatever refused it
  // refuses every other picture too.
  void Save(const QPixmap& picture, const QString& name) {
    // Encoded in memory first: the file is written only with all of its bytes.
    QByteArray png;
    QBuffer buffer(&png);
    std::string why;
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
      why = "cannot encode a PNG";
    } else if (!plat::WriteWholeFile(QFile::encodeName(out.filePath(name + QStringLiteral(".png"))).toStdString(),
                                     std::string_view(png.constData(), static_cast<size_t>(png.size())))) {
      why = std::strerror(errno);
    } else {
      ++written;
      return;
    }
    std::fprintf(stderr, "widgets_gallery: cannot write the pictures into %s: %s\n",
                 Printable(QDir::toNativeSeparators(out.absolutePath())).c_str(), plat::Printable(why).c_str());
    failed = stopped = true;
  }

  // A fresh widget of a class in a plain host window of the given size.
  QWidget* Make(QWidget* host, const char* className, QSize size) {
    auto* made = qobject_cast<QWidget*>(widgets->CreateWidget(QString::fromLatin1(className), host,
                                                              QString::fromLatin1(className), nullptr));
    if (!made) {
      std::fprintf(stderr, "cannot create %s\n", className);
      failed = true;
      return nullptr;
    }
    host->resize(size + QSize(20, 20));
    made->setGeometry(10, 10, size.width(), size.height());
    return made;
  }

  void Shot(const QString& name, const char* className, QSize size, const std::function<void(QWidget*)>& prepare) {
    if (stopped) return;
    QWidget host;
    host.setAutoFillBackground(true);
    // The host keeps the keyboard focus: a card would otherwise take it when the window
    // is activated and show its focused shading in every picture.
    host.setFocusPolicy(Qt::StrongFocus);
    host.setFocus();
    QWidget* made = Make(&host, className, size);
    if (!made) return;
    host.show();
    prepare(made);
    Settle();
    Save(host.grab(), name);
  }
};

void Hover(QWidget* w) {
  QHoverEvent event(QEvent::HoverEnter, QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), QPointF(-1, -1));
  QApplication::sendEvent(w, &event);
}

void Press(QWidget* w) {
  QMouseEvent event(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(w->mapToGlobal(QPoint(20, 20))),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

void Card(QWidget* card) {
  card->setProperty("baseColor", QColor(200, 220, 240));
  card->setProperty("loc_label", QStringLiteral("Backup"));
}

// A top-level window of the collection, grabbed with its transparent surroundings.
void WindowShot(Gallery& g, const QString& name, const char* className, const std::function<void(QWidget*)>& prepare) {
  if (g.stopped) return;
  std::unique_ptr<QObject> made(g.widgets->CreateWidget(QString::fromLatin1(className), nullptr, QString::fromLatin1(className), nullptr));
  auto* window = qobject_cast<QWidget*>(made.get());
  if (!window) {
    std::fprintf(stderr, "cannot create %s\n", className);
    g.failed = true;
    return;
  }
  window->setProperty("fadeEffectEnabled", false);
  window->setWindowIcon(QIcon(QStringLiteral(":/300/hoardline-16.png")));
  prepare(window);
  window->show();
  SettleFades(window);
  window->repaint();
  g.Save(window->grab(), name);
}

void FillWindow(QWidget* window) {
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget(window);
  body->setAutoFillBackground(true);
  QPalette palette = body->palette();
  palette.setColor(QPalette::Window, QColor(236, 240, 248));
  body->setPalette(palette);
  layout->addWidget(body);
  window->resize(240, 160);
}

void Windows(Gallery& g) {
  WindowShot(g, QStringLiteral("window_shadowed"), "RoundWindowWidget", [](QWidget* w) {
    FillWindow(w);
    w->setProperty("winShadowEnabled", true);
  });
  WindowShot(g, QStringLiteral("window_plain"), "RoundWindowWidget", FillWindow);
  // The plain dialog with a page, three footer buttons and its resize grip.
  WindowShot(g, QStringLiteral("plain_dialog"), "PlainDialog", [](QWidget* w) {
    w->setWindowTitle(QStringLiteral("Restore files"));
    auto* page = new QLabel(QStringLiteral("Choose the files to restore."));
    page->setObjectName(QStringLiteral("choose"));
    QMetaObject::invokeMethod(w, "AddPage", Q_ARG(QWidget*, page));
    w->setProperty("loc_button1", QStringLiteral("Restore"));
    w->setProperty("loc_button2", QStringLiteral("Back"));
    w->setProperty("button2visible", true);
    w->setProperty("loc_button5", QStringLiteral("Help"));
    w->setProperty("button5visible", true);
    w->setProperty("button5enabled", true);
    w->setProperty("resizeEnabled", true);
    w->resize(480, 320);
  });
  WindowShot(g, QStringLiteral("mainwindow_tabs_and_pages"), "MainWindow", [](QWidget* w) {
    w->setWindowTitle(QStringLiteral("Backup"));
    w->setProperty("bannerBackgroundColor", QBrush(QColor(99, 124, 213)));
    w->setProperty("backgroundColor", QBrush(QColor(236, 240, 248)));
    w->setProperty("useTabBar", true);
    w->setProperty("loc_TabTitles", QStringList{QStringLiteral("Home"), QStringLiteral("Backup")});
    w->setProperty("clickData", QStringList{QStringLiteral("home"), QStringLiteral("backup")});
    w->setProperty("loc_button1", QStringLiteral("Close"));
    w->setProperty("loc_button2", QStringLiteral("Help"));
    for (const char* name : {"home", "backup"}) {
      auto* page = new QLabel(QStringLiteral("Page ") + QString::fromLatin1(name));
      page->setObjectName(QString::fromLatin1(name));
      page->setAlignment(Qt::AlignCenter);
      QMetaObject::invokeMethod(w, "AddPage", Q_ARG(QWidget*, page));
    }
    w->setProperty("currentPage", QStringLiteral("backup"));
    w->setProperty("productIdentifierImagePath", QStringLiteral(":/300/wordmark.png"));
    w->setProperty("productIdentifierAlignment", QStringLiteral("left center"));
    w->setProperty("statusImage", QPixmap(QStringLiteral(":/status/status-ok-128.png")));
  });
  WindowShot(g, QStringLiteral("wizarddialog_second_step"), "WizardDialog", [](QWidget* w) {
    w->setWindowTitle(QStringLiteral("Set up the backup"));
    w->setProperty("bannerBackgroundColor", QBrush(QColor(99, 124, 213)));
    w->setProperty("productIdentifierImagePath", QStringLiteral(":/300/wordmark.png"));
    w->setProperty("productIdentifierAlignment", QStringLiteral("left center"));
    w->setProperty("statusImage", QPixmap(QStringLiteral(":/status/status-warning-128.png")));
    for (const auto& [name, text] : {std::pair{"Welcome", "This assistant sets up your backup."},
                                     std::pair{"Choose", "Choose the folders to back up."},
                                     std::pair{"Done", "The first backup starts tonight."}}) {
      auto* page = new QLabel(QString::fromLatin1(text));
      page->setAlignment(Qt::AlignCenter);
      page->setObjectName(QString::fromLatin1(name).toLower());
      page->setWindowTitle(QString::fromLatin1(name));
      QMetaObject::invokeMethod(w, "AddPage", Q_ARG(QWidget*, page));
    }
    // Every show starts at the requested step.
    w->setProperty("currentPageOrTabID", QStringLiteral("choose"));
  });

  g.Shot("banner_shadows", "BannerWidget", QSize(300, 60), [](QWidget* w) {
    w->setProperty("backgroundColor", QBrush(QColor(99, 124, 213)));
    w->setProperty("shadows", 4 | 1);
  });
  g.Shot("banner_inactive_washed", "BannerWidget", QSize(300, 60), [](QWidget* w) {
    w->setProperty("backgroundColor", QBrush(QColor(0, 0, 128)));
    w->setProperty("inactiveColorActivate", true);
  });
  g.Shot("titlebar_windows", "TitleBar", QSize(400, 24), [](QWidget* w) {
    w->setProperty("hasBanner", false);
    w->setProperty("icon", QPixmap(QStringLiteral(":/300/hoardline-16.png")));
    w->setProperty("title", QStringLiteral("Backup settings"));
    w->setProperty("backgroundColor", QBrush(QColor(99, 124, 213)));
  });
  g.Shot("titlebar_mac", "TitleBar", QSize(400, 24), [](QWidget* w) {
    w->setProperty("osMode", 2);
    w->setProperty("hasBanner", false);
    w->setProperty("icon", QPixmap(QStringLiteral(":/300/hoardline-16.png")));
    w->setProperty("title", QStringLiteral("Backup settings"));
    w->setProperty("backgroundColor", QBrush(QColor(112, 122, 146)));
  });
  g.Shot("titlebar_tabbed", "TabbedTitleBar", QSize(400, 120), [](QWidget* w) {
    w->setProperty("backgroundColor", QBrush(QColor(99, 124, 213)));
    w->setProperty("useTabBar", true);
    w->setProperty("loc_TabTitles", QStringList{QStringLiteral("Home"), QStringLiteral("Backup"), QStringLiteral("Restore")});
  });

  // An open message box, grabbed from inside its modal loop and then answered.
  if (!g.stopped) {
    QWidget host;
    host.resize(500, 300);
    host.show();
    QObject* box = g.widgets->CreateWidget(QStringLiteral("MessageBoxWidget"), &host, QStringLiteral("question"), nullptr);
    box->setProperty("loc_title", QStringLiteral("Stop the backup?"));
    box->setProperty("loc_description", QStringLiteral("The files copied so far are kept."));
    box->setProperty("loc_okButtonText", QStringLiteral("Stop"));
    box->setProperty("loc_cancelButtonText", QStringLiteral("Continue"));
    box->setProperty("loc_windowTitle", QStringLiteral("Hoardline"));
    box->setProperty("windowIconForTitle", QPixmap(QStringLiteral(":/300/hoardline-16.png")));
    box->setProperty("statusIcon", QPixmap(QStringLiteral(":/status/status-warning-32.png")));
    auto* timer = new QTimer(&host);
    QObject::connect(timer, &QTimer::timeout, [&g, timer] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QLatin1String("msgBox") || !w->isVisible()) continue;
        timer->stop();
        Settle();
        w->repaint();
        g.Save(w->grab(), QStringLiteral("messagebox_open"));
        if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("okButton"))) ok->click();
      }
    });
    timer->start(20);
    box->setProperty("triggerShow", 1);
  }

  // Pop-ups on the four sides of a button.
  const char* sides[] = {"above", "below", "left", "right"};
  for (int position = 0; position < 4 && !g.stopped; ++position) {
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(420, 260);
    auto* button = new QPushButton(QStringLiteral("?"), &host);
    button->setObjectName(QStringLiteral("help"));
    button->setGeometry(195, 118, 30, 24);
    QObject* proxy = g.widgets->CreateWidget(QStringLiteral("PopUpProxyWidget"), &host, QStringLiteral("tip"), nullptr);
    auto* content = new QLabel(QStringLiteral("Copied every day at noon"));
    proxy->setProperty("popUpPosition", position);
    QMetaObject::invokeMethod(proxy, "SetContainer", Q_ARG(QWidget*, content));
    host.show();
    QMetaObject::invokeMethod(proxy, "ShowEx", Q_ARG(QString, QStringLiteral("help")));
    QCoreApplication::processEvents();
    g.Save(host.grab(), QStringLiteral("popup_") + QString::fromLatin1(sides[position]));
  }
}

}  // namespace

// Page containers and headings, filled through their properties and slots only.
void Pages(Gallery& g) {
  g.Shot("page_heading", "PageHeading", QSize(650, 72), [](QWidget* w) {
    w->setProperty("loc_title", QStringLiteral("Backups"));
    w->setProperty("loc_description", QStringLiteral("Choose what to keep, and <a href=\"x\">where</a>."));
  });
  g.Shot("window_heading", "WindowHeading", QSize(650, 64), [](QWidget* w) {
    w->setProperty("loc_title", QStringLiteral("Restore files"));
  });
  g.Shot("taskpane_two_pages", "TaskPaneWidget", QSize(240, 200), [](QWidget* w) {
    QMetaObject::invokeMethod(w, "newPage", Q_ARG(QString, QStringLiteral("Devices")));
    QMetaObject::invokeMethod(w, "newPage", Q_ARG(QString, QStringLiteral("Settings")));
  });
  g.Shot("wizard_second_step", "WizardWidget", QSize(480, 160), [](QWidget* w) {
    const std::pair<const char*, const char*> steps[] = {
        {"Welcome", "This assistant sets up your backup."},
        {"Choose files", "Choose the folders to back up: Documents, Pictures, Desktop."},
        {"Destination", "Choose where the copies are kept."},
        {"Done", "The first backup starts tonight."}};
    for (const auto& [title, text] : steps) {
      auto* page = new QLabel(QString::fromLatin1(text));
      page->setWindowTitle(QString::fromLatin1(title));
      page->setAlignment(Qt::AlignCenter);
      page->setWordWrap(true);
      QMetaObject::invokeMethod(w, "AddPage", Q_ARG(QWidget*, page));
    }
    w->setProperty("currentPageIndex", 1);
  });
  g.Shot("stack_second_page", "StackWidget", QSize(200, 100), [](QWidget* w) {
    for (const char* text : {"first", "second"}) {
      auto* page = new QLabel(QString::fromLatin1(text));
      QMetaObject::invokeMethod(w, "AddPage", Q_ARG(QWidget*, page));
    }
    w->setProperty("currentIndex", 1);
  });
  g.Shot("group_host", "GroupPageHost", QSize(420, 200), [&g](QWidget* w) {
    w->setProperty("name", QStringLiteral("galleryHost"));
    for (const char* name : {"general", "schedule", "network"}) {
      auto* page = qobject_cast<QWidget*>(
          g.widgets->CreateWidget(QStringLiteral("Page"), nullptr, QString::fromLatin1(name), nullptr));
      page->setProperty("name", QString::fromLatin1(name));
      page->setProperty("hostName", QStringLiteral("galleryHost"));
      page->setProperty("groupName", QStringLiteral("settings"));
      page->setProperty("title", QString::fromLatin1(name));
      auto* label = new QLabel(QStringLiteral("Page ") + QString::fromLatin1(name), page);
      label->move(10, 10);
    }
    w->setProperty("groupNames", QStringList{QStringLiteral("settings")});
    w->hide();
    w->show();
  });
}

// The sample product's pictures and style sheet, its constants filled in from
// its style customization file the way the localization plug-in fills them.
void ApplySampleLook() {
  const QString bin = QCoreApplication::applicationDirPath();
  for (const char* rcc : {"/gallery-sample100.rcc", "/gallery-sample300.rcc"})
    if (!QResource::registerResource(bin + QString::fromLatin1(rcc)))
      std::fprintf(stderr, "cannot register %s%s\n", Printable(bin).c_str(), rcc);
  // The style sheet and its constants lie beside the program, as its pictures do.
  QFile sheetFile(bin + QStringLiteral("/gallery-product.qss"));
  QFile constantsFile(bin + QStringLiteral("/gallery-style.xml"));
  if (!sheetFile.open(QIODevice::ReadOnly) || !constantsFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read the sample product's style sheet %s/gallery-product.qss and %s/gallery-style.xml\n",
                 Printable(bin).c_str(), Printable(bin).c_str());
    return;
  }
  QString sheet = QString::fromUtf8(sheetFile.readAll());
  const QString constants = QString::fromUtf8(constantsFile.readAll());
  static const QRegularExpression constant(QStringLiteral("<Constant name=\"([A-Z_]+)\">([^<]*)</Constant>"));
  for (auto it = constant.globalMatch(constants); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    sheet.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(m.captured(1))), m.captured(2));
  }
  qApp->setStyleSheet(sheet);
}

namespace {

// The offscreen platform says of each window shown that it cannot raise it or
// hand on its size hints, which no picture needs, and the toolkit speaks of the
// runtime folder it looks for, which the gallery never uses: where it put one
// the login did not give, or, a level higher, that it could not make one (the
// given folder another user's, the temporary folder not writable). Those lines
// alone are left out, and every other message reaches standard error as before.
QtMessageHandler g_toolkitHandler = nullptr;

void WithoutPlatformLimits(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QStandardPaths: "))) return;
  if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support "))) return;
  if (g_toolkitHandler) {
    g_toolkitHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

constexpr char kUsage[] =
    "usage: widgets_gallery [--help] [--] DIR\n"
    "Writes a PNG picture of every widget family in its states into DIR (made when missing).\n";

namespace {

int Run(int argc, char** argv) {
  // The arguments first: help and a wrong option need no display and leave nothing behind.
  const char* dir = nullptr;
  int positional = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (options && (arg == "--help" || arg == "-h")) {
      plat::output::Write(kUsage);
      return 0;
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg.startsWith('-')) {
      std::fprintf(stderr, "widgets_gallery: unknown option '%s' (see widgets_gallery --help)\n",
                   plat::Printable(argv[i]).c_str());
      return 2;
    } else {
      dir = argv[i];
      ++positional;
    }
  }
  if (positional != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Without a display it can use the toolkit would abort with lines of its own.
  plat::DisplayCheck display = plat::CheckDisplay();
  if (!display.Usable()) {
    std::fprintf(stderr, "widgets_gallery: %s\n", display.Why().c_str());
    return 1;
  }
  // The widgets trace their steps as debug messages for the framework's log; here they
  // would only bury the program's own lines (QT_LOGGING_RULES still turns them on).
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
  g_toolkitHandler = qInstallMessageHandler(WithoutPlatformLimits);
  int qtArgc = 1;  // the folder is not for Qt to read as one of its options
  QApplication app(qtArgc, argv);
  // The toolkit's own connection stands: the check's may go.
  display.Release();
  std::string why;
  if (!plat::MakeFolderPath(dir, &why)) {
    std::fprintf(stderr, "widgets_gallery: cannot make the folder %s: %s\n",
                 plat::Printable(dir).c_str(), plat::Printable(why).c_str());
    return 1;
  }
  QDir out(QString::fromLocal8Bit(dir));
  ApplySampleLook();
  QPluginLoader loader(QCoreApplication::applicationDirPath() + QStringLiteral("/libLoomWidgets.so"));
  QObject* root = loader.instance();
  auto* widgets = root ? static_cast<IWidgets*>(root->qt_metacast(LOOM_IWIDGETS_IID)) : nullptr;
  if (!widgets) {
    std::fprintf(stderr, "cannot load the widget collection: %s\n", Printable(loader.errorString()).c_str());
    return 1;
  }
  Gallery g{widgets, out};
  const QSize big(152, 208), wide(260, 56), small(80, 88), mini(100, 70);
  auto none = [](QWidget*) {};

  g.Shot("card_component_normal", "ComponentCardWidget", big, Card);
  g.Shot("card_component_hovered", "ComponentCardWidget", big, [](QWidget* w) { Card(w); Hover(w); });
  g.Shot("card_component_pressed", "ComponentCardWidget", big, [](QWidget* w) { Card(w); Press(w); });
  g.Shot("card_component_status", "ComponentCardWidget", big, [](QWidget* w) {
    Card(w);
    w->setProperty("status", QStringLiteral("Running"));
    w->setProperty("hasShield", true);
  });
  g.Shot("card_component_disabled", "ComponentCardWidget", big, [](QWidget* w) { Card(w); w->setEnabled(false); });
  g.Shot("card_detailed_hovered", "DetailedCardWidget", wide, [](QWidget* w) {
    Card(w);
    w->setProperty("loc_description", QStringLiteral("Copies your documents every day at noon"));
    Hover(w);
  });
  g.Shot("card_detailed_nodescription", "DetailedCardWidget", wide, [](QWidget* w) {
    Card(w);
    w->setProperty("hideDescription", true);
  });
  g.Shot("card_task_hovered", "TaskCardWidget", small, [](QWidget* w) { Card(w); Hover(w); });
  // The mini card shows an icon only: its one label is the icon's.
  g.Shot("card_mini_pressed", "MiniCardWidget", mini, [](QWidget* w) {
    w->setProperty("baseColor", QColor(200, 220, 240));
    w->setProperty("icon", QPixmap(QStringLiteral(":/tasks/help-32.png")));
    Press(w);
  });

  g.Shot("pie_default", "PieChartWidget", QSize(300, 200), none);
  g.Shot("pie_empty", "PieChartWidget", QSize(300, 200), [](QWidget* w) {
    for (const char* p : {"valueData1", "valueData2", "valueData3"}) w->setProperty(p, 0);
  });
  g.Shot("pie_three_disabled", "PieChartWidget", QSize(300, 200), [](QWidget* w) {
    w->setProperty("loc_labelData3", QStringLiteral("Label 3"));
    w->setProperty("valueData3", 10);
    w->setEnabled(false);
  });

  g.Shot("label_elided", "SmartLabel", QSize(80, 20),
         [](QWidget* w) { w->setProperty("text", QStringLiteral("A caption that does not fit")); });
  g.Shot("label_wrapped", "SmartLabel", QSize(120, 34), [](QWidget* w) {
    w->setProperty("wordWrap", true);
    w->setProperty("text", QStringLiteral("Several words that wrap over more lines than there are"));
  });
  g.Shot("label_shadow", "SmartLabel", QSize(120, 24), [](QWidget* w) {
    w->setProperty("shadowText", true);
    w->setProperty("text", QStringLiteral("Shadowed"));
  });
  g.Shot("label_link", "LinkLabel", QSize(120, 20),
         [](QWidget* w) { w->setProperty("text", QStringLiteral("<a href>Details</a>")); });
  g.Shot("label_link_and_button", "LinkAndButtonWidget", QSize(120, 16),
         [](QWidget* w) { w->setProperty("text", QStringLiteral("Help")); });

  g.Shot("switch_off", "OnOffSwitchWidget", QSize(40, 14), none);
  g.Shot("switch_on", "OnOffSwitchWidget", QSize(40, 14), [](QWidget* w) { w->setProperty("state", "On"); });
  g.Shot("button_shield", "PushButton", QSize(120, 26), [](QWidget* w) {
    w->setProperty("fullText", QStringLiteral("Install updates now"));
    w->setProperty("hasShield", true);
  });
  g.Shot("combo_values", "ComboBoxEx", QSize(120, 24), [](QWidget* w) {
    w->setProperty("loc_textList", QStringList{QStringLiteral("Daily"), QStringLiteral("Weekly")});
  });
  g.Shot("roundframe", "RoundFrame", QSize(120, 80), [](QWidget* w) {
    auto* child = new QWidget(w);
    child->setAutoFillBackground(true);
    QPalette palette = child->palette();
    palette.setColor(QPalette::Window, QColor(180, 200, 230));
    child->setPalette(palette);
    child->setGeometry(w->rect());
    child->show();
  });
  g.Shot("grid_three_columns", "GridWidget", QSize(300, 120), [](QWidget* w) {
    w->setProperty("columns", 3);
    for (int i = 0; i < 5; ++i) {
      auto* cell = new QWidget(w);
      cell->setAutoFillBackground(true);
      QPalette palette = cell->palette();
      palette.setColor(QPalette::Window, QColor::fromHsv(i * 60, 120, 230));
      cell->setPalette(palette);
      cell->show();
    }
  });

  g.Shot("status_line", "StatusLineWidget", QSize(469, 16), [](QWidget* w) {
    w->setProperty("text", QStringLiteral("Antivirus"));
    w->setProperty("linklabel", QStringLiteral("more"));
    w->setProperty("linkenabled", true);
  });
  g.Shot("status_line_switch", "StatusLineWidget", QSize(469, 16), [](QWidget* w) {
    w->setProperty("hasSwitch", true);
    w->setProperty("switchState", QStringLiteral("On"));
  });
  g.Shot("status_container", "StatusItemContainer", QSize(640, 93), [&g](QWidget* w) {
    w->setProperty("title", QStringLiteral("Protection"));
    auto* line = qobject_cast<QWidget*>(
        g.widgets->CreateWidget(QStringLiteral("StatusLineWidget"), w, QStringLiteral("line"), nullptr));
    w->ensurePolished();
    line->ensurePolished();
    QCoreApplication::processEvents();
    line->show();
  });
  g.Shot("status_list", "StatusNameDescList", QSize(413, 120), [](QWidget* w) {
    w->setProperty("shortStatusText", QVariantMap{{"install_error", "Failed"}});
    w->setProperty("statusLineData",
                   QVariantMap{{"a", QVariantMap{{"select", true}, {"status", "install_error"}, {"name", "Updates"},
                                                 {"error", "The disk is full"}}},
                               {"b", QVariantMap{{"select", true}, {"status", "success"}, {"name", "Drivers"}}}});
  });

  Pages(g);
  Windows(g);
  g.Shot("table_formatted", "TableWidget", QSize(420, 140), [](QWidget* w) {
    w->setProperty("columnWidthsHints", QStringList{"90", "180", "0"});
    w->setProperty("highlightCondition", QStringList{"3", "1"});
    w->setProperty("columnFormatters", QStringList{"TextFormatter", "DateTimeFormatter", "EnumFormatter"});
    w->setProperty("states", QVariantMap{{"0", "Done"}, {"1", "Failed"}});
    w->setProperty("columnFormattersDataPropertyNames", QStringList{"", "", "states"});
    w->setProperty("alignments", QStringList{"left", "center", "right"});
    w->setProperty("columnNames", QStringList{"Backup", "When", "State"});
    w->setProperty("content", QVariantList{QVariantList{"Documents", 1700000000, 0},
                                           QVariantList{"Pictures", 1700086400, 1},
                                           QVariantList{"Mail", 1700172800, 0}});
  });
  g.Shot("tree_navigation", "TreeWidget", QSize(130, 140), [](QWidget* w) {
    auto* tree = static_cast<QTreeWidget*>(w);
    tree->setHeaderHidden(true);
    auto* top = new QTreeWidgetItem(tree, QStringList{QStringLiteral("Settings")});
    for (const char* page : {"General", "Schedule", "Network"})
      new QTreeWidgetItem(top, QStringList{QString::fromLatin1(page)});
    new QTreeWidgetItem(tree, QStringList{QStringLiteral("Help")});
    top->setExpanded(true);
  });
  g.Shot("listview_records", "ListViewWidget", QSize(420, 140), [](QWidget* w) {
    w->setProperty("loc_columnName", QVariantMap{{"name", "Name"}, {"on", "Active"}, {"url", "Page"}});
    w->setProperty("columnSequence", QStringList{"name", "on", "url"});
    w->setProperty("loc_linkDisplayText", QStringLiteral("open"));
    w->setProperty("contents",
                   QVariantList{QVariantMap{{"name", "Office"}, {"on", true}, {"url", QUrl("https://example.org/a")}},
                                QVariantMap{{"name", "Home"}, {"on", false}, {"url", QUrl("https://example.org/b")}},
                                QVariantMap{{"name", "Locked"}, {"on", true}, {"url", "-"}, {"readonly", true}}});
  });

  if (g.stopped) return 1;
  plat::output::Printf("%d pictures in %s\n", g.written, Printable(out.absolutePath()).c_str());
  return g.failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("widgets_gallery", Run(argc, argv), 1); }
