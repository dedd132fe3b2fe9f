#pragma once
// What the agent believes about its link to the service: the online state and
// the kind of network link, announced through the command switch.
#include <QThread>
#include <atomic>
#include <mutex>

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

class ConnectionState {
 public:
  ConnectionState() = default;
  ~ConnectionState();
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  void SetTypeDetector(I_KWConnectionTypeDetector* detector);
  int GetOnlineState() const { return m_onlineState; }
  void SetOnlineState(int state);
  int GetConnectionType();
  void SetConnectionType(int type);
  int DetectConnectionType();
  QString GetConnectionName() const;
  void StopThreads();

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
};
