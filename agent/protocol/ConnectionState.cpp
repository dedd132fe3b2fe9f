#include "agent/protocol/ConnectionState.h"

#include <QCoreApplication>
#include <atomic>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWText.h"

namespace {
std::atomic<int> g_typePollPeriod{15000};
}  // namespace

void ConnectionState::SetAnnouncer(Announcer announcer) {
  std::lock_guard<std::mutex> lock(m_announcerMutex);
  m_announcer = std::move(announcer);
}

void ConnectionState::Announce(uint32_t commandId, int value) {
  Announcer announcer;
  {
    std::lock_guard<std::mutex> lock(m_announcerMutex);
    announcer = m_announcer;
  }
  if (announcer) announcer(commandId, value);
}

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
    Announce(CMD_ONLINE_STATE_CHANGED, state);
    m_onlineState = state;
  }
  // The re-check thread that probes the service while it is not online comes
  // with the HTTP requests; until then a state is only stored and announced.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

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
      while (!m_typeThread->wait(150)) {
      }
      delete m_typeThread;
      m_typeThread = nullptr;
    }
  }
  delete m_typeDetector;
  m_typeDetector = nullptr;
}

void ConnectionState::SetTypePollPeriod(int ms) { g_typePollPeriod = ms; }
int ConnectionState::GetTypePollPeriod() { return g_typePollPeriod; }
