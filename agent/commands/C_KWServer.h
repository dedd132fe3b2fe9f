#pragma once
// The toolkit's request layer towards the backup service: every request of the
// service protocol is a member operation. A request posts one FLU document (or
// the older numbered command form) through a fresh transport, repeats it while
// the service asks to retry later, turns the reply into a result code and, when
// the service reports the session lost, logs in again and repeats it once.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/commands/C_KWCancel.h"
#include "agent/commands/C_KWToolCrypt.h"
#include "agent/commands/C_KWToolDeCrypt.h"
#include "agent/foundation/I_KWTool.h"

class C_KWNet;
class C_KWDataLoginInfo;
class C_KWDataBackupInfo;
class I_KWCommandReceive;
class I_KWLoginHook;

class C_KWServer : public I_KWTool, public C_KWCancel {
 public:
  using FileParts = QMap<QString, QString>;
  using Fields = QMap<QString, QString>;

  C_KWServer();
  ~C_KWServer() override;
  C_KWServer(const C_KWServer&) = delete;
  C_KWServer& operator=(const C_KWServer&) = delete;

  // I_KWTool
  void SetReceiver(I_KWCommandReceive* receiver) override { SetReceiverFlag(receiver); }
  bool SetReceiverFlag(I_KWCommandReceive* receiver);
  void Stop() override;
  void ResetStop() override;
  bool IsStopped() const { return m_stop; }
  // Decides whether a retry-later answer (5) is repeated, waiting its delay first.
  virtual bool WaitBeforeRetry(int& result, uint32_t maxWaitSeconds, int& count);

  // C_KWCancel
  void Cancel(uint64_t requestId) override { C_KWCancel::Cancel(requestId); }
  void Resume(uint64_t requestId) override;
  void Pause(uint64_t requestId) override;
  bool HasPauseCommand();

  int RequestFLU(uint64_t requestId, const FileParts* files, const Fields& fields, QString& reply,
                 bool loginRequest);
  // The same with the reply left as the transport's bytes (text: C_KWNet::ReplyText).
  int RequestFLU(uint64_t requestId, const FileParts* files, const Fields& fields, QByteArray& reply,
                 bool loginRequest);
  int Req_Http(uint64_t requestId, const QStringList& command, const QStringList& options,
               const QString& downloadPath, const QString& uploadPath, QString& reply, int64_t init,
               bool showParameters, bool loginRequest, const QString& url = QString());
  int Req_Http(uint64_t requestId, const QStringList& command, const QString& downloadPath,
               const QString& uploadPath, QString& reply, int64_t init, bool showParameters,
               bool loginRequest, const QString& url = QString());
  static int IsResultError(const QString& reply);
  // The same for a reply's bytes: only one that holds "ERROR" is decoded.
  static int IsResultErrorInBytes(const QByteArray& reply);

  static int GetCommandVersion(const QString& name);
  static void SetCommandVersion(int version, const QString& name);
  static void SetMaxRetries(int16_t retries);
  static int16_t GetMaxRetries();
  static void SetUnboundedRetryWait(bool on);
  uint32_t GetRetryDelay() const { return m_retryDelay; }

  void AddRunningNet(C_KWNet* net);
  void RemoveRunningNet(C_KWNet* net);

  // Session (process-wide).
  static void SetSessionTicket(const QString& ticket);
  static QByteArray GetSessionTicket();
  static bool HasSessionTicket();
  static void SetLoginHook(I_KWLoginHook* hook);
  // Turns the automatic login by ticket on or off (off at start).
  static void SetAutoLogin(bool on);
  static bool GetAutoLogin();
  // A copy of the record of the last successful login, or null; the caller owns it.
  static C_KWDataLoginInfo* CopyStoredLogin();
  // The file key fetched by "GETCRYPTKEY": false while no reply gave both halves.
  static bool GetFileKey(uint8_t key[16]);
  // Back to the start values of the login state (the process's first moments).
  static void ResetLoginState();

  // Login and session.
  int Login(const C_KWDataLoginInfo* record);
  int Req_NORMAL_LOGIN(const C_KWDataLoginInfo* record);
  int Req_LOGIN_BY_SSO(const C_KWDataLoginInfo* record);
  int Req_AUTO_LOGIN(const QString& ticket);
  int Req_GET_AUTOLOGIN_TICKET(QString& ticket);
  void TestBadLogin(int result, bool notify);
  int Req_GETCRYPTKEY(int cryptType);
  static void SetServerTime(const QString& text);
  static QDateTime GetServerTime();

  // Account and configuration.
  int Req_REMOVE_AUTO_LOGIN();
  int Req_GETSERVERTIMESTAMP(uint32_t& seconds);
  int GETTIMESTAMP(QString& text);
  int Req_CHANGEPASSWORD(const QString& oldPassword, const QString& newPassword);
  int GetDonut(QStringList& keys, QStringList& values, QList<int>& errors);
  int SetDonut(QStringList keys, QStringList values);
  int Req_INFO_BACKUP(C_KWDataBackupInfo*& info);
  int Req_GETCONF(QStringList& ids, QStringList& values);
  int Req_SETCONF(QStringList keys, QStringList values);
  int Req_GETLOAD(int32_t& state);
  int GetLoad();
  int Req_MKBACKUPACCOUNT(const C_KWDataLoginInfo* record);

  // Backup points.
  int Req_LIST_BACKUPS(int32_t& pointQuota, int32_t& pointsUsed, int64_t& spaceQuota, int64_t& spaceFree,
                       bool& unlimited, QList<C_KWDataBackupInfo*>& points);
  int Req_ADD_BACKUP(C_KWDataBackupInfo& info);
  int Req_UPDATE_BACKUP(const QString& currentName, C_KWDataBackupInfo& info);
  int Req_REMOVE_BACKUP(const C_KWDataBackupInfo& info);
  int Req_GETBACKUPMODIFIED(QList<int32_t>& values);

  int64_t m_expectedSize = 0;

 protected:
  C_KWToolCrypt m_crypt;
  C_KWToolDeCrypt m_decrypt;

 private:
  // Posts with the session-loss handling shared by both request forms.
  int SendOnce(C_KWNet& net, uint64_t requestId, const QString& url, const FileParts* files,
               const Fields& fields, const QString& downloadPath, QByteArray& reply, bool loginRequest);
  int SendOnce(C_KWNet& net, uint64_t requestId, const QString& url, const FileParts* files,
               const Fields& fields, const QString& downloadPath, QString& reply, bool loginRequest);
  int SessionLost(C_KWNet& net, const QString& retryTrace);
  // Posts one document of the request pattern: "TORVEX" = the text, logged as `trace`.
  int Post(const QString& text, const QString& trace, QString& reply, bool loginRequest = false,
           bool secretReply = false);
  int Post(const QString& text, const QString& trace, QByteArray& reply, bool loginRequest = false,
           bool secretReply = false);
  static bool ExtractDonutValues(const QString& reply, const QString& name, QStringList& out);
  static bool ExtractDonutErrorCodes(const QString& reply, QList<int>& out);

  I_KWCommandReceive* m_receiver = nullptr;
  std::atomic<bool> m_stop{false};
  bool m_pauseCommand = false;
  bool m_receiverFlag = false;
  uint32_t m_retryDelay = 0;
  bool m_secretReply = false;
  // Given to the transport of the next RequestFLU only (see C_KWNet::SetReplyWatcher).
  std::function<void(const QByteArray& bytes)> m_replyWatcher;
  std::mutex m_lock;
  std::vector<C_KWNet*> m_running;
};
