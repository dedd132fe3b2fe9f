#pragma once
#include <sys/types.h>
// One HTTP(S) exchange with the backup service at a time, over libcurl: a GET,
// a multipart form, a raw POST body or a download into a file. It adds the
// session fields, reads a fresh session ticket from a cookie jar, turns the
// reply into the toolkit's result codes, reports progress as commands, obeys
// the process-wide speed limits and pauses at the cancel manager's request.
#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <vector>
#include <cstdint>
#include <mutex>

#include "agent/commands/C_KWCancel.h"
#include "agent/foundation/I_KWTool.h"

class I_KWCommandReceive;
using CURL = void;

// One upload progress record for the transfer recorder.
struct TransferRecord {
  uint32_t kind = 0;
  QString text1;
  QString text2;
  uint64_t bytesSent = 0;
  uint64_t requestId = 0;
  uint64_t reserved = 0;
  uint64_t bytesTotal = 0;
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  uint32_t clock = 0;
  void* context = nullptr;
};

// A bounded ring of records; the transfers only ever push.
class TransferRecordQueue {
 public:
  explicit TransferRecordQueue(size_t capacity);
  void Push(const TransferRecord& record);
  // Taking records out and closing belong to whoever installs the recorder.
  bool Pop(TransferRecord& record);
  void Close();

 private:
  std::mutex m_mutex;
  std::condition_variable m_room;
  std::condition_variable m_data;
  std::vector<TransferRecord> m_slots;
  size_t m_read = 0;
  size_t m_write = 0;
  bool m_full = false;
  bool m_empty = true;
  bool m_closed = false;
};

class C_KWNet : public I_KWTool, public C_KWCancel {
 public:
  C_KWNet();
  ~C_KWNet() override;
  C_KWNet(const C_KWNet&) = delete;
  C_KWNet& operator=(const C_KWNet&) = delete;

  // I_KWTool
  void SetReceiver(I_KWCommandReceive* receiver) override { SetReceiverFlag(receiver); }
  bool SetReceiverFlag(I_KWCommandReceive* receiver);
  void Stop() override { m_stop = true; }
  void ResetStop() override { m_stop = false; }

  // C_KWCancel
  void Cancel(uint64_t requestId) override;
  void Resume(uint64_t requestId) override;
  void Pause(uint64_t requestId) override;
  bool IsPauseRequested() const { return m_pauseRequested; }

  using FileParts = QMap<QString, QString>;
  using Fields = QMap<QString, QString>;

  int RequestForm(uint64_t requestId, const QString& url, const FileParts* files,
                  const Fields* fields, const QString& downloadPath, QByteArray& reply,
                  const QString& rawBody, bool cookieMode, QStringList* headerLines = nullptr);
  int RequestForm(uint64_t requestId, const QString& url, const FileParts* files,
                  const Fields* fields, const QString& downloadPath, QString& reply,
                  const QString& rawBody, bool cookieMode, QStringList* headerLines = nullptr);
  // As the text form, with the same log line, but the reply stays the
  // transport's bytes: a long reply is not held a second time as text.
  int RequestFormReply(uint64_t requestId, const QString& url, const FileParts* files,
                       const Fields* fields, const QString& downloadPath, QByteArray& reply,
                       const QString& rawBody, bool cookieMode, QStringList* headerLines = nullptr);
  // The text of a reply's bytes, as the text form gives it.
  static QString ReplyText(const QByteArray& bytes);
  static bool DownloadToFile(const QString& url, const QString& path,
                             QStringList* headerLines = nullptr);
  // The first line (with its end) of the file the last request downloaded,
  // read through the descriptor it wrote, never by its name again: false
  // when the last request opened no file to download into.
  bool DownloadFirstLine(QByteArray& line) const;

  void SetNoSession() { m_noSession = true; }
  // The reply carries a secret (a ticket, a key): its text is logged by length only.
  void SetSecretReply(bool secret) { m_secretReply = secret; }
  // Called with the reply's bytes each time more of them have arrived, and with
  // no bytes when a new attempt starts over; it may read them, never keep a
  // share of them (the buffer is still being written).
  using ReplyWatcher = std::function<void(const QByteArray& bytes)>;
  void SetReplyWatcher(ReplyWatcher watcher) { m_replyWatcher = std::move(watcher); }
  // False only for the bytes the last request wrote into `reply`, as they are,
  // when they hold no "ERROR": it is looked for while they arrive, so that a
  // long reply is not read once more to learn it.
  bool ReplyMayHoldError(const QByteArray& reply) const {
    return m_errorSeen || reply.size() != m_errorScanned || reply.constData() != m_errorScanData;
  }
  // Fields whose values are logged as "<hidden>" whatever their names.
  void SetSecretFields(const QStringList& names) { m_secretFields = names; }
  uint64_t GetRequestID() const { return m_requestId; }
  CURL* GetCurlHandle() const { return m_handle; }
  int64_t GetLowSpeedTime() const;
  int GetRetryDelay() const { return m_retryDelay; }
  const QStringList& GetHeaderLines() const { return m_headerLines; }

  // Members that callers assign before a request.
  std::atomic<bool> m_progress{false};
  std::atomic<int64_t> m_expectedSize{0};
  int64_t m_lowSpeedTime = -1;

  // Process-wide network and session settings.
  static void SetUserAgent(const QString& agent);
  static void SetProxy(const QString& host, const QString& port);
  static void SetProxyCredentials(const QString& user, const QString& password);
  static void SetProxyEnabled(bool on);
  // Plain http is accepted only for the addresses (scheme, host, port) that
  // the settings name; every request and redirect is https otherwise.
  static void NameHttpAddress(const QString& url);
  static bool IsAllowedAddress(const QString& url);
  static void SetClientCertificate(const QString& path);
  static void SetClientKey(const QString& path);
  static void SetCAFile(const QString& path);
  static void SetKeyPassword(const QString& password);
  static void SetVerifyPeer(bool on);
  static void SetDeviceId(const QString& id);
  static QString GetDeviceId();
  static void SetSessionTicket(const QString& ticket);
  static QByteArray GetSessionTicket();
  static bool HasSessionTicket();
  static void SetUtf8Replies(bool on);
  static bool GetUtf8Replies();
  static void SetServerLoad(const QDateTime& when, int value);
  static bool GetServerLoad(QDateTime& when, int& value);
  static int64_t GetDefaultLowSpeedTime();

  // Process-wide speed limits in KB/s (0 or less: unlimited).
  static void SetMaxSpeed(int64_t kbPerSecond);
  static bool SetMaxSendSpeed(int64_t kbPerSecond);
  static bool SetMaxReceiveSpeed(int64_t kbPerSecond);
  static int64_t GetSendLimit();
  static int64_t GetReceiveLimit();
  static void SetTransferRecorder(void* context, TransferRecordQueue* queue);

  // The libcurl code's log text and result code.
  static QString CurlCodeText(int code);
  static int CurlCodeResult(int code);
  // Masks what must never reach a log: user info of a URL, "ticket=" values of a body.
  static QString MaskUrl(const QString& url);
  static QString MaskBody(const QString& body);
  static bool IsSecretName(const QString& name);

  // Progress callbacks, in libcurl's transfer-information form.
  static int UploadProgress(void* object, int64_t dlTotal, int64_t dlNow, int64_t ulTotal,
                            int64_t ulNow);
  static int DownloadProgress(void* object, int64_t dlTotal, int64_t dlNow, int64_t ulTotal,
                              int64_t ulNow);
  static int RecorderProgress(void* object, int64_t dlTotal, int64_t dlNow, int64_t ulTotal,
                              int64_t ulNow);

 private:
  int RequestLocked(const QString& url, const FileParts* files, const Fields* fields,
                    const QString& downloadPath, QByteArray& reply, const QString& rawBody,
                    bool cookieMode, QStringList* headerLines);
  int AnalyseStatus();
  void HandlePause(int mask);
  void SendProgress(uint32_t commandId, uint64_t v1, uint64_t v2, uint64_t v3, bool withThird);
  QString MaskedField(const QString& name, const QString& value) const;
  QString ReplyForLog(const QByteArray& bytes, int limit) const;
  static size_t WriteToFile(char* data, size_t size, size_t count, void* object);
  static size_t WriteToBuffer(char* data, size_t size, size_t count, void* object);
  static size_t HeaderLine(char* data, size_t size, size_t count, void* object);

  I_KWCommandReceive* m_receiver = nullptr;
  std::atomic<bool> m_stop{false};
  bool m_transferPaused = false;
  int64_t m_pauseStartMs = 0;
  CURL* m_handle = nullptr;
  uint64_t m_requestId = 0;
  std::timed_mutex m_requestLock;
  std::atomic<bool> m_pauseRequested{false};
  bool m_noSession = false;
  bool m_jsonTrace = false;
  bool m_secretReply = false;
  QStringList m_secretFields;
  QStringList m_headerLines;
  int m_retryDelay = 600;
  // The file downloaded into while a download runs, and the errno of its
  // first failed write (0 while every write went out).
  int m_downloadFd = -1;
  int m_downloadError = 0;
  // The file downloaded into: its first line, and which file it was, so
  // that a request repeated into the same name writes only the same file.
  bool m_downloadOpened = false;
  QByteArray m_downloadFirstLine;
  QString m_downloadName;
  dev_t m_downloadDev = 0;
  ino_t m_downloadIno = 0;
  int m_downloadHeld = -1;
  QByteArray* m_replyTarget = nullptr;
  ReplyWatcher m_replyWatcher;
  // The reply's bytes looked at for "ERROR" (see ReplyMayHoldError).
  qsizetype m_errorScanned = 0;
  const char* m_errorScanData = nullptr;
  bool m_errorSeen = false;
};
