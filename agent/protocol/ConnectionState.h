#pragma once
// What the agent believes about its link to the service: the online state and
// the kind of network link. Each change is announced as a command id and a
// value; the application centre sends the announcement through its switch.
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class ConnectionState;

// Supplies the current connection type (0 to 4).
class I_KWConnectionTypeDetector {
 public:
  virtual ~I_KWConnectionTypeDetector() = default;
  virtual int DetectConnectionType() = 0;
};

// Polls the connection type every poll period until stopped.
class C_KWInternetConnexionTypeThread : public QThread {
 public:
  explicit C_KWInternetConnexionTypeThread(ConnectionState* owner) : m_owner(owner) {}
  ~C_KWInternetConnexionTypeThread() override;
  void Start();
  void Stop() { m_stop = true; }

 protected:
  void run() override;

 private:
  std::atomic<ConnectionState*> m_owner;
  std::atomic<bool> m_stop{false};
};

// Probes the service while the agent is not online, with the wait of each state.
class C_KWInternetCheckConnexionThread : public QThread {
 public:
  explicit C_KWInternetCheckConnexionThread(ConnectionState* owner) : m_owner(owner) {}
  ~C_KWInternetCheckConnexionThread() override;
  void Start();
  void Stop() { m_stop = true; }
  void ClearStop() { m_stop = false; }

 protected:
  void run() override;

 private:
  ConnectionState* m_owner;
  std::atomic<bool> m_stop{false};
};

class ConnectionState {
 public:
  ConnectionState() = default;
  ~ConnectionState();
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  // Receives each change (CMD_ONLINE_STATE_CHANGED, CMD_CONNECTION_TYPE_CHANGED)
  // with its new value; without one, changes are only stored.
  using Announcer = std::function<void(uint32_t commandId, int value)>;
  void SetAnnouncer(Announcer announcer);

  // The probes, installed by whoever can make requests: the ping gives the
  // request's result and reply text; the login (busy state) gives its result.
  using Ping = std::function<int(QString& reply)>;
  using Login = std::function<int()>;
  void SetProbes(Ping ping, Login login);

  void SetTypeDetector(I_KWConnectionTypeDetector* detector);
  int GetOnlineState() const { return m_onlineState; }
  void SetOnlineState(int state);
  int GetConnectionType();
  void SetConnectionType(int type);
  int DetectConnectionType();
  QString GetConnectionName() const;
  void StopThreads();
  int CheckConnection();
  void RecheckOnError(int curlCode);
  void StartRecheckThread();
  void StopRecheckThread();
  // Seconds the re-check thread waits in a state before probing; -1: no probe.
  static int RecheckWait(int state);

  static void SetTypePollPeriod(int ms);
  static int GetTypePollPeriod();

 private:
  QString m_connectionName;
  bool m_namePresent = false;
  std::atomic<int> m_onlineState{1};
  std::atomic<int> m_connectionType{0};
  // Request threads make the first call together: the type thread is created
  // and stopped under this lock, so there is only ever one.
  std::mutex m_typeThreadMutex;
  C_KWInternetConnexionTypeThread* m_typeThread = nullptr;
  I_KWConnectionTypeDetector* m_typeDetector = nullptr;
  std::mutex m_recheckMutex;
  C_KWInternetCheckConnexionThread* m_recheckThread = nullptr;
  bool m_recheckRunning = false;
  bool m_shuttingDown = false;
  std::vector<C_KWInternetCheckConnexionThread*> m_retiredThreads;
  std::atomic<bool> m_checkInProgress{false};
  std::mutex m_probeMutex;
  Ping m_ping;
  Login m_login;
  std::mutex m_announcerMutex;
  Announcer m_announcer;
  void Announce(uint32_t commandId, int value);
};
