/*
 * Asks for a folder or a file in a modal dialog and reports the choice through selected(). The
 * property setters only store values; startBrowse() reads them when it runs and replaces the path
 * with the result.
 */
#include "loom/widgets/labels/NativePathSelector.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QThread>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<NativePathSelector> s_creator("NativePathSelector");
}

NativePathSelector::NativePathSelector(QWidget* parent) : QWidget(parent) {}
NativePathSelector::~NativePathSelector() = default;

QString NativePathSelector::GetTitle() const { return m_title; }
void NativePathSelector::SetTitle(const QString& title) { m_title = title; }
QString NativePathSelector::GetPath() const { return m_path; }
void NativePathSelector::SetPath(const QString& path) { m_path = path; }
QString NativePathSelector::GetFileFilter() const { return m_fileFilter; }
void NativePathSelector::SetFileFilter(const QString& filter) { m_fileFilter = filter; }

void NativePathSelector::startBrowse() {
  // A dialog may only open on the widget's own thread.
  if (QThread::currentThread() != thread()) {
    // Invoked by name, which works because startBrowse is a slot. The call returns at once, and
    // the queued one passes the thread check.
    QMetaObject::invokeMethod(this, "startBrowse", Qt::QueuedConnection);
    return;
  }
  if (!isEnabled()) return;
  // Copied because code run by the dialog's event loop may change the members or destroy them.
  const QString title = m_title;
  const QString startPath = m_path;
  const QString filter = m_fileFilter;
  QPointer<NativePathSelector> self(this);
  QString result = filter.isEmpty()
                       ? QFileDialog::getExistingDirectory(nullptr, title, startPath, QFileDialog::ShowDirsOnly)
                       : QFileDialog::getOpenFileName(nullptr, title, QString(), filter);
  // The dialog's event loop may have deleted the form that holds this widget.
  if (!self) return;
  // Cancelling yields a null string: the old path stays and nothing is emitted.
  if (result.isNull()) return;
  m_path = QDir::toNativeSeparators(result);
  emit selected(m_path);
}
