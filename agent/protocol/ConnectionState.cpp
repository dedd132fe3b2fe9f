#include "agent/protocol/ConnectionState.h"

#include <atomic>

#include "agent/foundation/C_KWAppCenter.h"

namespace {
std::atomic<int> g_typePollPeriod{15000};

// PENDING-COMMANDS: announcements 10173 / 10283 through the command switch.
void Announce(int /*commandId*/, int /*value*/) {}
}  // namespace

C_KWInternetConnexionTypeThread::~C_KWInternetConnexionTypeThread() {
  m_owner = nullptr;
  m_stop = true;
  wait();
}

void C_KWInternetConnexionTypeThread::Start() {
  m_stop = false;
  start(QThread::InheritPriority);
}

void C_KWInternetConnexionTypeThread::run() {
  while (!m_stop) {
    if (ConnectionState* owner = m_owner.load()) owner->DetectConnectionType();
    int waited = 0;
    while (!m_stop && waited < ConnectionState::GetTypePollPeriod()) {
      QThread::msleep(100);
      waited += 100;
    }
  }
}

ConnectionState::~ConnectionState() { StopThreads(); }

void ConnectionState::SetTypeDetector(I_KWConnectionTypeDetector* detector) {
  if (detector != m_typeDetector) delete m_typeDetector;
  m_typeDetector = detector;
}

void ConnectionState::SetOnlineState(int state) {
  if (state != m_onlineState) {
    Announce(10173, state);
    m_onlineState = state;
  }
}

int ConnectionState::GetConnectionType() {
  if (!m_typeThread) {
    m_typeThread = new C_KWInternetConnexionTypeThread(this);
    m_typeThread->Start();
  }
  return m_connectionType;
}

void ConnectionState::SetConnectionType(int type) {
  if (type == m_connectionType) return;
  Announce(10283, type);
  m_connectionType = type;
}

int ConnectionState::DetectConnectionType() {
  C_KWAppCenter* centre = GetAppCenter();
  QString forced = centre ? centre->GetOption("ConnexionType") : QString();
  if (!forced.isEmpty()) {
    bool ok = false;
    qlonglong value = forced.trimmed().toLongLong(&ok);
    if (ok && value >= 0 && value <= 4) SetConnectionType(static_cast<int>(value));
  } else {
    SetConnectionType(m_typeDetector ? m_typeDetector->DetectConnectionType() : 0);
  }
  return m_connectionType;
}

QString ConnectionState::GetConnectionName() const {
  return m_namePresent ? m_connectionName : QString();
}

void ConnectionState::StopThreads() {
  if (m_typeThread) {
    m_typeThread->Stop();
    while (!m_typeThread->wait(150)) {
    }
    delete m_typeThread;
    m_typeThread = nullptr;
  }
  delete m_typeDetector;
  m_typeDetector = nullptr;
}

void ConnectionState::SetTypePollPeriod(int ms) { g_typePollPeriod = ms; }
int ConnectionState::GetTypePollPeriod() { return g_typePollPeriod; }
