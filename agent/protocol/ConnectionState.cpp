/*
 * Keeps the online state and the connection type, and passes each change to the announcer. A
 * polling thread refreshes the type, while a re-check thread probes the service. Each probe result
 * goes through SetOnlineState, which announces it, stores it and starts or stops the re-check
 * thread, so the probing ends itself once state 1 is reached. The announcer, the probes and each
 * kind of thread have their own mutex, and callbacks are copied out and run unlocked. StopThreads
 * joins everything and runs again from the destructor.
 */
#include "agent/protocol/ConnectionState.h"

#include <QCoreApplication>
#include <atomic>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWText.h"
#include "platform/CrashGuard.h"

namespace {
// Milliseconds, shared by all instances; atomic because the polling thread reads it during its
// wait.
std::atomic<int> g_typePollPeriod{15000};
}  // namespace

void ConnectionState::SetAnnouncer(Announcer announcer) {
  std::lock_guard<std::mutex> lock(m_announcerMutex);
  m_announcer = std::move(announcer);
}

// The copy lets the announcer run without the lock, so it may itself call SetAnnouncer without
// deadlock.
void ConnectionState::Announce(uint32_t commandId, int value) {
  Announcer announcer;
  {
    std::lock_guard<std::mutex> lock(m_announcerMutex);
    announcer = m_announcer;
  }
  if (announcer) announcer(commandId, value);
}

// Clearing the owner makes a loop still running skip detection; the wait is needed because a
// QThread must not be destroyed while it runs.
C_KWInternetConnexionTypeThread::~C_KWInternetConnexionTypeThread() {
  m_owner = nullptr;
  m_stop = true;
  wait();
}

void C_KWInternetConnexionTypeThread::Start() {
  m_stop = false;
  start(QThread::InheritPriority);
}

// Detects first, then waits in slices of 100 ms: a period of 15000 is 150 slices. A stop is
// noticed within about one slice, and a changed period already counts in the current wait.
void C_KWInternetConnexionTypeThread::run() {
  // A fault here (a stack overflow most of all) is reported on a stack of its own.
  plat::CrashGuard::ThreadStack crashStack;
  while (!m_stop) {
    if (ConnectionState* owner = m_owner.load()) owner->DetectConnectionType();
    int waited = 0;
    while (!m_stop && waited < ConnectionState::GetTypePollPeriod()) {
      QThread::msleep(100);
      waited += 100;
    }
  }
}

// Joins the threads before the members they use are destroyed.
ConnectionState::~ConnectionState() { StopThreads(); }

C_KWInternetCheckConnexionThread::~C_KWInternetCheckConnexionThread() {
  m_stop = true;
  wait();
}

void C_KWInternetCheckConnexionThread::Start() {
  m_stop = false;
  start(QThread::InheritPriority);
}

int ConnectionState::RecheckWait(int state) {
  switch (state) {
    case 0:
    case 1:
      return 10;
    case 3:
      return 600;
    case 5:
      return 60;
    default:
      return -1;
  }
}

void C_KWInternetCheckConnexionThread::run() {
  // A fault here (a stack overflow most of all) is reported on a stack of its own.
  plat::CrashGuard::ThreadStack crashStack;
  // SetOnlineState stores the new state before it starts this thread, so the first wait already
  // fits that state.
  int state = m_owner->GetOnlineState();
  while (!m_stop) {
    const int wait = ConnectionState::RecheckWait(state);
    if (wait < 0) {
      // No probe in this state: idle until told to stop.
      while (!m_stop) QThread::msleep(200);
      break;
    }
    bool stopped = false;
    // One-second steps let a stop cut short even the 600-second wait of state 3.
    for (int i = 0; i < wait; ++i) {
      if (m_stop) {
        stopped = true;
        break;
      }
      QThread::sleep(1);
    }
    if (stopped || m_stop) break;
    // The probe may set state 1 and so call Stop on this very thread; the loop condition then ends
    // the run.
    state = m_owner->CheckConnection();
  }
}

void ConnectionState::SetProbes(Ping ping, Login login) {
  std::lock_guard<std::mutex> lock(m_probeMutex);
  m_ping = std::move(ping);
  m_login = std::move(login);
}

// Only state 3 with a login installed uses the login; otherwise the ping runs, and with neither
// the result stays 1, which gives state 0. A ping result of 0 counts only with the reply "1":
// "1\r\n" is trimmed and gives state 1, while "ok" turns the result into 1 and gives state 0.
// Results 3 and 4 become the states of the same number.
int ConnectionState::CheckConnection() {
  // While this is set, RecheckOnError starts no further probe, for instance when the probe's own
  // request reports an error.
  m_checkInProgress = true;
  Ping ping;
  Login login;
  {
    std::lock_guard<std::mutex> lock(m_probeMutex);
    ping = m_ping;
    login = m_login;
  }
  int r = 1;
  if (m_onlineState == 3 && login) {
    r = login();
  } else if (ping) {
    QString reply;
    r = ping(reply);
    while (reply.endsWith(QLatin1Char('\n')) || reply.endsWith(QLatin1Char('\r'))) reply.chop(1);
    if (r == 0 && reply != QLatin1String("1")) r = 1;
  }
  const int state = r == 0 ? 1 : (r == 3 ? 3 : (r == 4 ? 4 : 0));
  m_checkInProgress = false;
  SetOnlineState(state);
  return state;
}

// Probes on the caller's thread, and only for listed codes: 7 leads to a probe, 4 is ignored.
void ConnectionState::RecheckOnError(int code) {
  static const int probed[] = {1,  2,  3,  5,  6,  7,  8,  11, 13, 14, 15, 18, 19, 22, 23, 26, 27,
                               28, 30, 31, 34, 35, 36, 37, 38, 39, 41, 42, 43, 45, 47, 48, 49, 51,
                               52, 53, 54, 55, 56, 58, 59, 60, 61, 62, 63, 65, 66, 67, 77};
  bool listed = false;
  for (int c : probed) listed = listed || c == code;
  if (listed && !m_checkInProgress) CheckConnection();
}

// m_recheckRunning says whether probing is wanted, not whether the thread has ended: a stopped
// thread can still be inside a probe. Once StopThreads has set m_shuttingDown, no thread is
// created again.
void ConnectionState::StartRecheckThread() {
  std::lock_guard<std::mutex> lock(m_recheckMutex);
  if (m_shuttingDown) return;
  if (!m_recheckThread) m_recheckThread = new C_KWInternetCheckConnexionThread(this);
  if (m_recheckRunning) return;
  m_recheckRunning = true;
  if (QThread::currentThread() == m_recheckThread) {
    // The thread's own probe set a state again before it saw its stop.
    m_recheckThread->ClearStop();
    return;
  }
  if (m_recheckThread->isRunning()) {
    // A thread told to stop may still be finishing its last probe: it ends by
    // itself and a fresh one takes over.
    m_retiredThreads.push_back(m_recheckThread);
    m_recheckThread = new C_KWInternetCheckConnexionThread(this);
  }
  m_recheckThread->Start();
}

// Only asks the thread to stop. It must not wait, since the call can come from the re-check thread
// itself through CheckConnection and SetOnlineState.
void ConnectionState::StopRecheckThread() {
  std::lock_guard<std::mutex> lock(m_recheckMutex);
  if (m_recheckThread && m_recheckRunning) {
    m_recheckThread->Stop();
    m_recheckRunning = false;
  }
}

// Takes ownership and deletes the previous detector; passing the same pointer again keeps it. Call
// it before the first GetConnectionType starts the polling thread, which reads the pointer.
void ConnectionState::SetTypeDetector(I_KWConnectionTypeDetector* detector) {
  if (detector != m_typeDetector) delete m_typeDetector;
  m_typeDetector = detector;
}

void ConnectionState::SetOnlineState(int state) {
  if (state != m_onlineState) {
    // Announced before it is stored, so an announcer that calls GetOnlineState still sees the old
    // state.
    Announce(CMD_ONLINE_STATE_CHANGED, state);
    m_onlineState = state;
    if (state == 1)
      StopRecheckThread();
    else if (state != 4)
      StartRecheckThread();
  } else if (state == 1) {
    StopRecheckThread();
  }
  // Runs pending events of the calling thread, so handlers may execute before this method returns.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// The first call starts the polling and does not wait for it, so it can return the initial 0.
int ConnectionState::GetConnectionType() {
  std::lock_guard<std::mutex> lock(m_typeThreadMutex);
  if (!m_typeThread) {
    m_typeThread = new C_KWInternetConnexionTypeThread(this);
    m_typeThread->Start();
  }
  return m_connectionType;
}

void ConnectionState::SetConnectionType(int type) {
  if (type == m_connectionType) return;
  Announce(CMD_CONNECTION_TYPE_CHANGED, type);
  m_connectionType = type;
}

// A non-empty "ConnexionType" option overrides the detector. "3" forces type 3; "7" is out of
// range and leaves the type as it was, without asking the detector.
int ConnectionState::DetectConnectionType() {
  I_KWAppCenter* centre = GetAppCenter();
  QString forced = centre ? centre->GetOption("ConnexionType") : QString();
  if (!forced.isEmpty()) {
    int64_t value = StringToInt64(forced);
    if (value >= 0 && value <= 4) SetConnectionType(static_cast<int>(value));
  } else {
    SetConnectionType(m_typeDetector ? m_typeDetector->DetectConnectionType() : 0);
  }
  return m_connectionType;
}

QString ConnectionState::GetConnectionName() const {
  return m_namePresent ? m_connectionName : QString();
}

void ConnectionState::StopThreads() {
  {
    std::lock_guard<std::mutex> lock(m_typeThreadMutex);
    if (m_typeThread) {
      m_typeThread->Stop();
      // The lock is held while waiting, so nothing on the polling thread, the announcer included,
      // may call GetConnectionType.
      while (!m_typeThread->wait(150)) {
      }
      delete m_typeThread;
      m_typeThread = nullptr;
    }
  }
  std::vector<C_KWInternetCheckConnexionThread*> threads;
  {
    // The threads are waited for outside the lock: a probe in flight may set a
    // state, which takes it.
    std::lock_guard<std::mutex> lock(m_recheckMutex);
    // Set before the threads are collected, so that a last probe reporting a state cannot create
    // one that nobody joins.
    m_shuttingDown = true;
    m_recheckRunning = false;
    threads.swap(m_retiredThreads);
    if (m_recheckThread) threads.push_back(m_recheckThread);
    m_recheckThread = nullptr;
    for (C_KWInternetCheckConnexionThread* thread : threads) thread->Stop();
  }
  for (C_KWInternetCheckConnexionThread* thread : threads) {
    while (!thread->wait(150)) {
    }
    delete thread;
  }
  // Deleted only after the polling thread, its user, has been joined.
  delete m_typeDetector;
  m_typeDetector = nullptr;
}

void ConnectionState::SetTypePollPeriod(int ms) { g_typePollPeriod = ms; }
int ConnectionState::GetTypePollPeriod() { return g_typePollPeriod; }
