#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <functional>
#include <memory>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;

namespace vbtest {

// A QApplication (offscreen) with user settings kept under the test's PLAT_ROOT.
void EnsureApp();

// Runs the caller's event loop until pred holds or ms pass.
bool WaitFor(const std::function<bool()>& pred, int ms = 5000);

// Collects every Qt message of the process, for checks on logged texts.
class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  QStringList Messages() const;
  bool Contains(const QString& part) const;
  int Count(const QString& part) const;
  void Clear();
};

// A thread with an event loop that stops and joins on destruction.
class EventThread {
 public:
  EventThread();
  ~EventThread();
  QThread* thread() { return &m_thread; }

 private:
  QThread m_thread;
};

struct Call {
  VariableIdentifier identifier;
  QVariant value;
  QThread* thread;
};

// A subscriber that records every notification it gets and the thread it ran in.
class Receiver : public QObject {
  Q_OBJECT
 public:
  QList<Call> Calls() const;
  int Count() const;
  // Run inside OnChanged after the call is noted, in the receiver's thread.
  std::function<void()> duringChange;

 public slots:
  void OnChanged(VariableIdentifier identifier, QVariant value);
  void OnBare();

 private:
  mutable QMutex m_mutex;
  QList<Call> m_calls;
};

// A value provider: Get answers the current value and notes its thread; when
// told so, Get and Set write another variable through its own peer meanwhile.
class Provider : public QObject {
  Q_OBJECT
 public:
  QVariant value{42};
  QThread* lastThread = nullptr;
  IDataPeer* peer = nullptr;
  VariableIdentifier sideVariable;
  bool writeSideVariable = false;
  QVariant lastSet;
  // Run inside Get, on the provider's thread.
  std::function<void()> duringGet;

 public slots:
  QVariant Get(QVariant defaultValue, QVariant parameters);
  bool Set(QVariant value);
  int WrongReturn();
};

}  // namespace vbtest
