/*
 * Loads plug-in libraries that make widgets, builds Qt forms with them and wires the results to
 * the current dialog. UpdateConfiguration orders the configured libraries by dependency and keeps
 * one WidgetCollection per path. During a load Qt calls back createWidget and createAction, which
 * draw on that list, the handler prototypes and the current dialog, so the dialog must be set
 * before the form is loaded. A collection's load and unload signals pass through GuiLoader to a
 * parent that declares them.
 */
#include "loom/control/GuiLoader.h"

#include <QAction>
#include <QDebug>
#include <QFileInfo>
#include <QMetaMethod>
#include <QWidget>

#include "loom/control/ActionHandlers.h"
#include "loom/control/IActionHandler.h"
#include "loom/control/IControlCore.h"
#include "loom/control/IDialogDefinition.h"
#include "loom/control/IWidgets.h"

namespace {

QString FileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// ---- widget collections -------------------------------------------------------------

WidgetCollection::WidgetCollection(int family, const QString& path, const QString& depends, QObject* parent)
    : QObject(parent), pointAppFamilyId(family), filePath(path), dependsOn(depends) {
  // Connected before Load, which already emits Initializing and then Available or Unloaded; the
  // loader would miss them otherwise.
  if (auto* guiLoader = qobject_cast<GuiLoader*>(parent)) {
    connect(this, &WidgetCollection::Initializing, guiLoader, &GuiLoader::Initializing);
    connect(this, &WidgetCollection::Available, guiLoader, &GuiLoader::Available);
    connect(this, &WidgetCollection::Unloading, guiLoader, &GuiLoader::Unloading);
    connect(this, &WidgetCollection::Unloaded, guiLoader, &GuiLoader::Unloaded);
  }
  Load();
}

WidgetCollection::~WidgetCollection() { Unload(); }

// A failed load leaves loader and widgets null; the collection itself still exists, and
// createWidget passes over it.
void WidgetCollection::Load() {
  emit Initializing(pointAppFamilyId, filePath);
  loader = new QPluginLoader(filePath);
  if (loader->load() || loader->isLoaded()) {
    widgets = qobject_cast<IWidgets*>(loader->instance());
    if (widgets) {
      qDebug().noquote() << "WidgetCollection::Load"
                         << "Loaded widget collection: " + filePath;
      emit Available(pointAppFamilyId, filePath);
      return;
    }
    qCritical().noquote() << "WidgetCollection::Load"
                          << "Could not load widgets from collection: " + filePath;
    // The library is loaded but offers no IWidgets. Deleting a QPluginLoader does not unload its
    // library, so this must come first.
    loader->unload();
  } else {
    qCritical().noquote() << "WidgetCollection::Load"
                          << "Could not load widget collection library: " + filePath +
                                 ", reason: " + loader->errorString();
  }
  delete loader;
  loader = nullptr;
  emit Unloaded(pointAppFamilyId, filePath);
}

void WidgetCollection::Unload() {
  if (!loader) {
    qCritical().noquote() << "WidgetCollection::Unload"
                          << "Can't unload NULL plugin. Something went wrong." + filePath;
    return;
  }
  emit Unloading(pointAppFamilyId, filePath);
  widgets = nullptr;
  if (!loader->unload())
    qCritical().noquote() << "Could not unload (widget collection): " + filePath;
  delete loader;
  loader = nullptr;
  emit Unloaded(pointAppFamilyId, filePath);
}

// ---- the loader ------------------------------------------------------------------------

GuiLoader::GuiLoader(IControlCore* aCore, QObject* parent) : QUiLoader(parent), core(aCore) {
  EnsureActionHandlerPrototypes();
  // The parent is known only as a QObject, so its signals are looked up by name. The text must be
  // in Qt's normalized form, without a space after the comma, or the lookup finds nothing.
  if (parent && parent->metaObject()->indexOfSignal("WidgetCollection_Initializing(int,QString)") >= 0) {
    connect(this, SIGNAL(Initializing(int, QString)), parent, SIGNAL(WidgetCollection_Initializing(int, QString)));
    connect(this, SIGNAL(Available(int, QString)), parent, SIGNAL(WidgetCollection_Available(int, QString)));
    connect(this, SIGNAL(Unloading(int, QString)), parent, SIGNAL(WidgetCollection_Unloading(int, QString)));
    connect(this, SIGNAL(Unloaded(int, QString)), parent, SIGNAL(WidgetCollection_Unloaded(int, QString)));
  }
  // The cache is keyed by meta-object address. Once a library is gone, another class could appear
  // at the same address and get the old answer.
  connect(this, &GuiLoader::Unloading, this, [this] { notifyingClasses.clear(); });
}

bool GuiLoader::Notifies(const QMetaObject* meta) {
  auto known = notifyingClasses.constFind(meta);
  if (known == notifyingClasses.cend())
    known = notifyingClasses.insert(meta, meta->indexOfSignal("NotifyWidget(QString,QVariant)") >= 0);
  return known.value();
}

GuiLoader::~GuiLoader() {
  qDebug() << "GuiLoader::~GuiLoader()";
  // An empty list makes every collection obsolete. Left to QObject's destructor, they would be
  // deleted after the connections are cut, and their Unloading and Unloaded signals would reach
  // nobody.
  UnloadObsoleteWidgetCollections(QStringList());
  qDebug() << "GuiLoader::~GuiLoader(), done";
}

QList<IActionHandler*>& GuiLoader::ActionHandlers() {
  static QList<IActionHandler*> prototypes;
  return prototypes;
}

void GuiLoader::RegisterActionHandler(IActionHandler* prototype) { ActionHandlers().append(prototype); }

QWidget* GuiLoader::LoadFromUiFile(QIODevice* device, QWidget* parent) {
  if (!device || !device->isReadable()) {
    qWarning() << "GuiLoader::LoadFromUiFile(), cannot create widget, source is not readable!";
    return nullptr;
  }
  return load(device, parent);
}

QWidget* GuiLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  // Collections of family 100 serve each dialog, others only dialogs of their own family. For a
  // dialog of family 205, those of 100 and 205 are asked and one of 300 is skipped; without a
  // dialog only 100 remains.
  const int family = currentDialog ? currentDialog->GetPointAppFamilyId() : 100;
  QObject* created = nullptr;
  for (WidgetCollection* collection : std::as_const(collections)) {
    if (collection->GetPointAppFamilyId() != 100 && collection->GetPointAppFamilyId() != family) continue;
    IWidgets* widgets = collection->GetWidgets();
    if (!widgets) continue;
    created = widgets->CreateWidget(className, parent, name, this);
    // The earliest collection to return an object wins. If that object is no widget, Qt's own
    // class is tried next, not the later collections.
    if (created) break;
  }
  QWidget* widget = qobject_cast<QWidget*>(created);
  if (created && !widget) delete created;  // a form holds widgets only
  if (!widget) widget = QUiLoader::createWidget(className, parent, name);
  if (!widget) {
    qWarning().noquote() << QStringLiteral("Cannot create widget [%1]").arg(name);
    return nullptr;
  }
  if (currentDialog && Notifies(widget->metaObject())) {
    connect(widget, SIGNAL(NotifyWidget(QString, QVariant)), currentDialog->GetObject(),
            SLOT(OnWidget(QString, QVariant)));
  }
  return widget;
}

QAction* GuiLoader::createAction(QObject* parent, const QString& name) {
  QAction* action = QUiLoader::createAction(parent, name);
  if (!action || !currentDialog) return action;
  // Registration order decides: the first prototype to return an instance takes the action. Its
  // Initialize runs later, when the dialog emits UiFileLoaded.
  for (IActionHandler* prototype : std::as_const(ActionHandlers())) {
    IActionHandler* instance = prototype->CreateInstance(name, action, currentDialog);
    if (!instance) continue;
    connect(currentDialog->GetObject(), SIGNAL(UiFileLoaded(IControlCore*)), instance->GetObject(),
            SLOT(Initialize(IControlCore*)));
    break;
  }
  return action;
}

// Sweeps the remaining descriptors until a sweep places none. With a.so depending on b.so, the
// first sweep passes over a.so and places b.so; the second puts a.so behind it.
QList<ComponentDescriptor> GuiLoader::OrderByDependencies(const QSet<ComponentDescriptor>& descriptors) {
  QList<ComponentDescriptor> ordered;
  QList<ComponentDescriptor> remaining = descriptors.values();
  // A hashed set has no order of its own: visit by path so that runs agree.
  std::sort(remaining.begin(), remaining.end(),
            [](const ComponentDescriptor& a, const ComponentDescriptor& b) { return a.path < b.path; });
  while (!remaining.isEmpty()) {
    bool placed = false;
    for (auto it = remaining.begin(); it != remaining.end();) {
      const ComponentDescriptor& d = *it;
      const QString name = FileNameOf(d.path);
      bool done = false;
      if (d.dependsOn.isEmpty()) {
        // Dependants wait for their base, so this usually finds none and d is appended. It matters
        // when two paths share a file name: with x/base.so and its dependant x/dep.so placed,
        // y/base.so goes between them.
        auto dependant = std::find_if(ordered.begin(), ordered.end(), [&](const ComponentDescriptor& o) {
          return FileNameOf(o.dependsOn).compare(name, Qt::CaseInsensitive) == 0;
        });
        ordered.insert(dependant, d);
        done = true;
      } else {
        auto base = std::find_if(ordered.begin(), ordered.end(), [&](const ComponentDescriptor& o) {
          return FileNameOf(o.path).compare(FileNameOf(d.dependsOn), Qt::CaseInsensitive) == 0;
        });
        if (base != ordered.end()) {
          ordered.insert(base + 1, d);
          done = true;
        }
      }
      if (done) {
        placed = true;
        it = remaining.erase(it);
      } else {
        ++it;
      }
    }
    // The bases are absent or the descriptors depend on each other in a ring. Without the break
    // the loop would never end.
    if (!placed) {
      QStringList unresolved;
      for (const ComponentDescriptor& d : std::as_const(remaining))
        unresolved << QStringLiteral("%1 -> %2").arg(FileNameOf(d.path), FileNameOf(d.dependsOn));
      qWarning().noquote() << "Widget dependencies could not be resolved for: " << unresolved;
      break;
    }
  }
  return ordered;
}

bool GuiLoader::UpdateConfiguration(QStringList* widgetFiles) {
  qDebug() << "GuiLoader::UpdateConfiguration";
  QSet<ComponentDescriptor> descriptors;
  if (ProductConfiguration* full = core ? core->GetFullConfiguration() : nullptr) {
    // Held only while collecting; loading the libraries and the signals this sends run without it.
    QMutexLocker lock(core->GetMutex());
    descriptors = CollectComponentDescriptors(full, "widgets", false);
  }
  for (const ComponentDescriptor& d : OrderByDependencies(descriptors)) {
    const bool loaded = std::any_of(collections.cbegin(), collections.cend(),
                                    [&](const WidgetCollection* c) { return c->GetFilePath() == d.path; });
    if (!loaded) collections.append(new WidgetCollection(d.pointAppFamilyId, d.path, d.dependsOn, this));
  }
  if (widgetFiles) {
    // Taken from the full set, not the ordered list: a library with an unresolved dependency still
    // counts as configured, so UnloadObsoleteWidgetCollections keeps it if it is loaded.
    for (const ComponentDescriptor& d : std::as_const(descriptors)) widgetFiles->append(d.path);
  }
  qDebug() << "GuiLoader::UpdateConfiguration completed";
  return true;
}

void GuiLoader::UnloadObsoleteWidgetCollections(QStringList widgetFiles) {
  qDebug() << "GuiLoader::UnloadObsoleteWidgetCollections";
  // Runs from the end, so a removal leaves the lower indexes valid and a dependant goes before its
  // base is examined. With a base at 0 and its dependant at 1, both unlisted, 1 is unloaded first
  // and nothing needs 0 any more.
  for (int i = collections.size() - 1; i >= 0; --i) {
    const WidgetCollection* collection = collections.at(i);
    if (widgetFiles.contains(collection->GetFilePath())) continue;
    const QString name = FileNameOf(collection->GetFilePath());
    bool needed = false;
    for (int j = i + 1; j < collections.size() && !needed; ++j)
      needed = FileNameOf(collections.at(j)->GetDependsOn()).compare(name, Qt::CaseInsensitive) == 0;
    if (!needed) UnloadWidgetCollection(i);
  }
}

void GuiLoader::UnloadWidgetCollection(int index) {
  if (index < 0 || index >= collections.size()) return;
  // Leaves the list before the delete, whose signals may run slots that read Collections().
  WidgetCollection* collection = collections.takeAt(index);
  qDebug().noquote() << "GuiLoader::UnloadWidgetCollection(" + collection->GetFilePath() + ")";
  delete collection;
}
