/*
 * Gives the tests a running application, captured Qt messages, and objects that record how they
 * are called. The message list is shared by the whole process behind one mutex, while each
 * receiver guards its own calls. Notifications queued to the test's own thread arrive only while
 * it runs its event loop, as WaitFor does between checks.
 */
#include "VarbankTestObjects.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "loom/varbank/IDataPeer.h"

namespace vbtest {

namespace {
QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void Handler(QtMsgType, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&g_logMutex);
  g_log.append(text);
}
}  // namespace

void EnsureApp() {
  if (QCoreApplication::instance()) return;
  const std::string config = nvtest::PlatRoot() + "/config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // QApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "varbank_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

bool WaitFor(const std::function<bool()>& pred, int ms) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    // Checked only after pred has failed, so a condition that already holds succeeds even with ms
    // at 0.
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

MessageLog::MessageLog() { g_previous = qInstallMessageHandler(Handler); }
MessageLog::~MessageLog() { qInstallMessageHandler(g_previous); }
QStringList MessageLog::Messages() const {
  QMutexLocker lock(&g_logMutex);
  return g_log;
}
bool MessageLog::Contains(const QString& part) const { return Count(part) > 0; }
int MessageLog::Count(const QString& part) const {
  QMutexLocker lock(&g_logMutex);
  int n = 0;
  // Counts messages, not occurrences: a text holding part twice adds 1.
  for (const QString& m : std::as_const(g_log)) n += m.contains(part) ? 1 : 0;
  return n;
}
void MessageLog::Clear() {
  QMutexLocker lock(&g_logMutex);
  g_log.clear();
}

EventThread::EventThread() { m_thread.start(); }
EventThread::~EventThread() {
  m_thread.quit();
  m_thread.wait();
}

QList<Call> Receiver::Calls() const {
  QMutexLocker lock(&m_mutex);
  return m_calls;
}
int Receiver::Count() const {
  QMutexLocker lock(&m_mutex);
  return static_cast<int>(m_calls.size());
}
void Receiver::OnChanged(VariableIdentifier identifier, QVariant value) {
  {
    QMutexLocker lock(&m_mutex);
    m_calls.append({identifier, value, QThread::currentThread()});
  }
  // Called with the mutex released, since it is not recursive and a callback using Count() or
  // Calls() would deadlock.
  if (duringChange) duringChange();
}
void Receiver::OnBare() {
  QMutexLocker lock(&m_mutex);
  m_calls.append({VariableIdentifier(), QVariant(), QThread::currentThread()});
}

QVariant Provider::Get(QVariant, QVariant parameters) {
  lastThread = QThread::currentThread();
  if (writeSideVariable && peer) peer->SetValue(sideVariable, value);
  if (duringGet) duringGet();
  // With value {7, 8}, parameter 1 gives 8 and parameter 2 an invalid QVariant.
  if (parameters.isValid()) return value.toList().value(parameters.toInt());
  return value;
}
bool Provider::Set(QVariant v) {
  lastThread = QThread::currentThread();
  lastSet = v;
  if (writeSideVariable && peer) peer->SetValue(sideVariable, v);
  return v.isValid();
}
int Provider::WrongReturn() { return 1; }

}  // namespace vbtest
