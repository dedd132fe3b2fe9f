/*
 * Performs web requests with libcurl and reduces each outcome to a small result number, 0 meaning
 * success. Process-wide settings sit in locked or atomic globals and are copied into a fresh
 * handle for each request. RequestForm admits one request per object at a time; RequestLocked then
 * checks the address, opens the target file, builds the form, runs the transfer, and reads the
 * status lines, cookie jar and file afterwards. libcurl calls back into the same object during the
 * transfer to store bytes, report progress and act on pause or stop flags.
 */
#include "agent/commands/C_KWNet.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <shared_mutex>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/CurlGlobal.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/C_KWJsonObject.h"
#include "platform/FileSystem.h"
#include "platform/WholeFile.h"

namespace {

constexpr uint32_t kNetCategory = 128;
// The most room a reply's announced length reserves before its bytes arrive.
constexpr curl_off_t kMaxReplyReserve = curl_off_t{1} << 30;
const QString kHidden = QStringLiteral("<hidden>");

// Whether "ERROR" is among the bytes. Its capital O is rare in replies, and
// memchr runs at the speed of memory where memmem does not.
bool HoldsError(const char* p, qsizetype n) {
  if (n < 5) return false;
  const char* const end = p + n;
  // The O is the fourth letter of the word, so the search starts three bytes in and leaves out the
  // last byte, which can only be the closing R. In "xERROR" it is found at index 4 and the
  // comparison starts at index 1.
  for (const char* o = p + 3; o < end - 1;) {
    o = static_cast<const char*>(std::memchr(o, 'O', static_cast<size_t>(end - 1 - o)));
    if (!o) return false;
    if (std::memcmp(o - 3, "ERROR", 5) == 0) return true;
    ++o;
  }
  return false;
}

// A process-wide text that a setter may replace while request threads read it:
// readers take a copy under the lock, so no reader ever sees a freed copy.
class SharedText {
 public:
  // The present flag tells a text that was set to empty from one that was never set.
  void Set(const QByteArray& bytes, bool present = true) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes = bytes;
    m_present = present;
  }
  // Fills the output in both cases; the return value says whether a setter has ever run. The copy
  // shares its bytes with the stored array until one of them changes, so the lock is held briefly.
  bool Get(QByteArray& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    out = m_bytes;
    return m_present;
  }

 private:
  mutable std::mutex m_mutex;
  QByteArray m_bytes;
  bool m_present = false;
};

SharedText g_userAgent;
std::mutex g_userAgentMutex;
// The plain-http addresses (scheme, host and port) that the settings name.
std::mutex g_httpMutex;
// Filled by NameHttpAddress and never emptied: an address once named stays allowed for the life of
// the process.
QSet<QString> g_httpOrigins;

// "http://host:port" in lower case, the port written out; empty for an
// address that is not plain http or has no host.
QString HttpOrigin(const QString& address) {
  const QUrl url(address);
  if (!url.isValid() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 ||
      url.host().isEmpty())
    return QString();
  // An address without a port counts as port 80, so the forms with and without ":80" give the same
  // text and match in the set. Path and query are left out, so one entry covers the whole host and
  // port.
  return QStringLiteral("http://") + url.host().toLower() + QLatin1Char(':') + QString::number(url.port(80));
}
SharedText g_proxy;
SharedText g_proxyCredentials;
std::atomic<bool> g_proxyEnabled{false};
SharedText g_clientCert;
SharedText g_clientKey;
SharedText g_caFile;
SharedText g_keyPassword;
std::atomic<bool> g_verifyPeer{false};
SharedText g_deviceId;
SharedText g_sessionTicket;
std::atomic<bool> g_utf8Replies{false};
// Guards the time and the value together, so a reader cannot pair a new value with an old time.
std::mutex g_serverLoadMutex;
QDateTime g_serverLoadTime;
int g_serverLoadValue = 0;
// In seconds: a transfer that crawls is given 1000 s, about 16 minutes, unless the object sets its
// own time.
constexpr int64_t kDefaultLowSpeedTime = 1000;

// Limits are kept in thousands of bytes per second, with -1 for none; LimitInBytes converts them
// for libcurl.
std::atomic<int64_t> g_sendLimit{-1};
std::atomic<int64_t> g_receiveLimit{-1};
// Raised by a setter when a limit really changes. A progress callback takes the flag and applies
// the new limit to its running transfer; a new request clears it, having just read the limits
// itself.
std::atomic<bool> g_sendChanged{false};
std::atomic<bool> g_receiveChanged{false};
// Shared by the whole process, so the once-a-second rule for reports holds across all objects
// together and not for each one.
std::atomic<int64_t> g_lastUploadReportMs{INT64_MIN};
std::atomic<int64_t> g_lastDownloadReportMs{INT64_MIN};
std::atomic<int64_t> g_lastFilePartSize{0};
std::atomic<bool> g_recorderOn{false};
std::atomic<TransferRecordQueue*> g_recorderQueue{nullptr};
std::atomic<void*> g_recorderContext{nullptr};

// The process-wide libcurl reset waits until no transfer runs, and no transfer
// starts while it runs.
std::mutex g_transferMutex;
// One condition variable serves two kinds of waiter: transfers waiting for a reset to end, and a
// reset waiting for the count of transfers to reach zero.
std::condition_variable g_transferIdle;
int g_transfersRunning = 0;
bool g_resetting = false;

// Each call needs its EndTransfer, or a later reset would wait forever for the count to fall to
// zero.
void BeginTransfer() {
  std::unique_lock<std::mutex> lock(g_transferMutex);
  g_transferIdle.wait(lock, [] { return !g_resetting; });
  ++g_transfersRunning;
}

void EndTransfer() {
  std::lock_guard<std::mutex> lock(g_transferMutex);
  --g_transfersRunning;
  // Wakes everyone, because a single wake-up could land on a waiter whose own condition is still
  // false.
  g_transferIdle.notify_all();
}

int64_t NowMs() {
  // The steady clock does not jump when the system time is set, so the intervals measured with it
  // stay true.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds since the last report; before the first one of the process the
// gap counts as endless (a plain difference with the "never" mark overflows).
int64_t SinceReport(int64_t now, int64_t last) { return last == INT64_MIN ? INT64_MAX : now - last; }

QByteArray Local8(const QString& text) { return text.toUtf8(); }

ConnectionState* CentreConnectionState() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetConnectionState() : nullptr;
}

QString CentreOption(const char* key) {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetOption(QString::fromLatin1(key)) : QString();
}

// A limit of 20 becomes 20000 bytes per second. Zero or less becomes 1000000000, a ceiling so high
// that it acts as no limit.
int64_t LimitInBytes(int64_t kb) { return kb > 0 ? kb * 1000 : 1000000000; }

struct CodeRow {
  int code;
  const char* text;
  int result;
};

// Maps a libcurl code to its log line and to the result handed to callers. Several codes share one
// result: 3 and 6 (bad address, unknown host) give 7, 7 and 28 (no connection, timeout) give 8,
// and the TLS failures give 10. A code without a row has an empty text and result 1.
const CodeRow kCodes[] = {
    {1, "result = CURLE_UNSUPPORTED_PROTOCOL", 1},
    {2, "result = CURLE_FAILED_INIT", 1},
    {3, "result = CURLE_URL_MALFORMAT", 7},
    {5, "result = CURLE_COULDNT_RESOLVE_PROXY", 11},
    {6, "result = CURLE_COULDNT_RESOLVE_HOST", 7},
    {7, "result = CURLE_COULDNT_CONNECT", 8},
    {8, "result = CURLE_FTP_WEIRD_SERVER_REPLY", 1},
    {11, "result = CURLE_FTP_WEIRD_PASS_REPLY", 1},
    {13, "result = CURLE_FTP_WEIRD_PASV_REPLY", 1},
    {14, "result = CURLE_FTP_WEIRD_227_FORMAT", 1},
    {15, "result = CURLE_FTP_CANT_GET_HOST", 1},
    {18, "result = CURLE_PARTIAL_FILE", 1},
    {19, "result = CURLE_FTP_COULDNT_RETR_FILE", 1},
    {22, "result = CURLE_HTTP_RETURNED_ERROR", 1},
    {23, "result = CURLE_WRITE_ERROR", 9},
    {26, "result = CURLE_READ_ERROR", 1},
    {27, "result = CURLE_OUT_OF_MEMORY", 1},
    {28, "result   CURLE_OPERATION_TIMEOUTED", 8},
    {30, "result = CURLE_FTP_PORT_FAILED", 1},
    {31, "result = CURLE_FTP_COULDNT_USE_REST", 1},
    {34, "result = CURLE_HTTP_POST_ERROR", 1},
    {35, "result = CURLE_SSL_CONNECT_ERROR", 10},
    {36, "result = CURLE_BAD_DOWNLOAD_RESUME", 1},
    {37, "result = CURLE_FILE_COULDNT_READ_FILE", 1},
    {38, "result = CURLE_LDAP_CANNOT_BIND", 1},
    {39, "result = CURLE_LDAP_SEARCH_FAILED", 1},
    {41, "result = CURLE_FUNCTION_NOT_FOUND", 1},
    {42, "result = CURLE_ABORTED_BY_CALLBACK", 6},
    {43, "result = CURLE_BAD_FUNCTION_ARGUMENT", 1},
    {45, "result = CURLE_INTERFACE_FAILED", 1},
    {47, "result = CURLE_TOO_MANY_REDIRECTS", 1},
    {48, "result = CURLE_UNKNOWN_TELNET_OPTION", 1},
    {49, "result = CURLE_TELNET_OPTION_SYNTAX", 1},
    {51, "result = CURLE_PEER_FAILED_VERIFICATION", 10},
    {52, "result = CURLE_GOT_NOTHING", 1},
    {53, "result = CURLE_SSL_ENGINE_NOTFOUND", 10},
    {54, "result = CURLE_SSL_ENGINE_SETFAILED", 10},
    {55, "result = CURLE_SEND_ERROR", 1},
    {56, "result = CURLE_RECV_ERROR", 1},
    {58, "result = CURLE_SSL_CERTPROBLEM", 10},
    {59, "result = CURLE_SSL_CIPHER", 10},
    {60, "result = CURLE_SSL_CACERT", 10},
    {61, "result = CURLE_BAD_CONTENT_ENCODING", 1},
    {62, "result = CURLE_LDAP_INVALID_URL", 1},
    {63, "result = CURLE_FILESIZE_EXCEEDED", 1},
    {65, "result = CURLE_SEND_FAIL_REWIND", 1},
    {66, "result = CURLE_SSL_ENGINE_INITFAILED", 10},
    {67, "result = CURLE_LOGIN_DENIED", 1},
    {77, "result = CURLE_SSL_CACERT_BADFILE", 10},
};

// Secret values inside a posted FLU document are masked key by key; the
// parameter form lists names and values in turn, so a secret name masks the
// value after it.
QString MaskFlu(const QString& text) {
  // A document without a value holds no secret (and is not worth a parse).
  if (!text.contains(QLatin1Char('|'))) return QString();
  C_KWFLU flu;
  // An empty return means "not such a document", and MaskedField then logs the value as it stands.
  if (flu.SetFLUString(text) != 0 || flu.GetCount() == 0) return QString();
  C_KWFLU masked;
  masked.SetCommand(flu.GetCommand());
  // The header keeps the version byte as sent.
  if (text.size() > 3 && text.startsWith(QLatin1String("KW"))) masked.SetVersion(text[3].unicode());
  for (int i = 0; i < flu.GetCount(); ++i) {
    QString key;
    QStringList values;
    flu.GetEntry(i, key, values);
    if (C_KWNet::IsSecretName(key)) {
      for (QString& v : values) v = kHidden;
    } else {
      // The loop moves by one and not by pairs, so it needs no assumption about where the pairs
      // start. For the values user, bob, password, abc it reaches "password" at index 2 and hides
      // index 3.
      for (int j = 0; j + 1 < values.size(); ++j)
        if (C_KWNet::IsSecretName(values[j])) values[j + 1] = kHidden;
    }
    masked.AddValues(key, values);
  }
  return masked.GetFLUString();
}

// The first line of an open file (with its end, as a line reader gives it),
// from the bytes already read at its start and then on through the descriptor.
QByteArray FirstLineOf(int fd, const QByteArray& head) {
  const qsizetype end = head.indexOf('\n');
  if (end >= 0) return head.left(end + 1);
  QByteArray line = head;
  char buffer[4096];
  for (;;) {
    // The length gathered so far serves as the next file offset, so the head passed in must be the
    // bytes from the very start of the file. pread leaves the descriptor's own position alone. An
    // interrupted read is repeated; at the end of the file or on an error, what was gathered is
    // returned as the line.
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(line.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line;
    const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(got)));
    if (newline) return line.append(buffer, newline - buffer + 1);
    line.append(buffer, got);
  }
}

}  // namespace

// ---------------------------------------------------------------- recorder queue

TransferRecordQueue::TransferRecordQueue(size_t capacity) : m_slots(capacity ? capacity : 1) {}

// Adds to a fixed ring and blocks while it is full, so a slow reader holds back the writer. Once
// the queue is closed, the record is dropped and a blocked writer returns.
void TransferRecordQueue::Push(const TransferRecord& record) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_room.wait(lock, [this] { return !m_full || m_closed; });
  if (m_closed) return;
  m_slots[m_write] = record;
  m_write = (m_write + 1) % m_slots.size();
  // Equal indexes can mean full or empty, so two flags tell them apart. With two slots, the second
  // push brings the write index back to 0, level with the read index, and the ring is full.
  if (m_write == m_read) m_full = true;
  m_empty = false;
  lock.unlock();
  m_data.notify_one();
}

bool TransferRecordQueue::Pop(TransferRecord& record) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_data.wait(lock, [this] { return !m_empty || m_closed; });
  // Closing does not discard what is queued: records are still handed out until the ring is empty,
  // and only then does the call return false.
  if (m_empty) return false;
  record = m_slots[m_read];
  m_read = (m_read + 1) % m_slots.size();
  if (m_read == m_write) m_empty = true;
  m_full = false;
  // Unlocked before the signal, so the woken thread does not run straight into a held lock.
  lock.unlock();
  m_room.notify_one();
  return true;
}

void TransferRecordQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changed under the lock, so a thread that has just tested its condition and is about to sleep
    // cannot miss the change. Both sides are then woken, since writers and readers may be blocked
    // alike.
    m_closed = true;
  }
  m_room.notify_all();
  m_data.notify_all();
}

// ---------------------------------------------------------------- settings

void C_KWNet::SetUserAgent(const QString& agent) {
  // The text has its own lock, but reading, comparing and replacing it must be one step: otherwise
  // two threads setting the same agent could both log it as new.
  std::lock_guard<std::mutex> lock(g_userAgentMutex);
  QByteArray old;
  const bool had = g_userAgent.Get(old);
  const QByteArray now = Local8(agent);
  if (!had || old != now)
    KWLog(2, 8192, 0, QStringLiteral(" C_KWNet::SetUserAgent() > ") + agent);
  g_userAgent.Set(now);
}

void C_KWNet::SetProxy(const QString& host, const QString& port) {
  g_proxy.Set(Local8(host + ":" + port));
}
void C_KWNet::SetProxyCredentials(const QString& user, const QString& password) {
  g_proxyCredentials.Set(Local8(user + ":" + password));
}
void C_KWNet::SetProxyEnabled(bool on) { g_proxyEnabled = on; }

void C_KWNet::NameHttpAddress(const QString& url) {
  const QString origin = HttpOrigin(url);
  if (origin.isEmpty()) return;
  std::lock_guard<std::mutex> lock(g_httpMutex);
  g_httpOrigins.insert(origin);
}

// An https address passes on its scheme alone. Plain http passes only if NameHttpAddress was given
// the same host and port: naming port 80 of a host opens every path there, but not port 8080. Any
// other scheme yields an empty origin and is refused.
bool C_KWNet::IsAllowedAddress(const QString& url) {
  const QString scheme = QUrl(url).scheme();
  if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) return true;
  const QString origin = HttpOrigin(url);
  if (origin.isEmpty()) return false;
  std::lock_guard<std::mutex> lock(g_httpMutex);
  return g_httpOrigins.contains(origin);
}
void C_KWNet::SetClientCertificate(const QString& path) { g_clientCert.Set(Local8(path)); }
void C_KWNet::SetClientKey(const QString& path) { g_clientKey.Set(Local8(path)); }
void C_KWNet::SetCAFile(const QString& path) { g_caFile.Set(Local8(path)); }
void C_KWNet::SetKeyPassword(const QString& password) { g_keyPassword.Set(Local8(password)); }
void C_KWNet::SetVerifyPeer(bool on) { g_verifyPeer = on; }
void C_KWNet::SetDeviceId(const QString& id) { g_deviceId.Set(Local8(id)); }
QString C_KWNet::GetDeviceId() {
  QByteArray id;
  g_deviceId.Get(id);
  return QString::fromUtf8(id);
}
void C_KWNet::SetSessionTicket(const QString& ticket) { g_sessionTicket.Set(ticket.toUtf8()); }
QByteArray C_KWNet::GetSessionTicket() {
  QByteArray ticket;
  g_sessionTicket.Get(ticket);
  return ticket;
}
bool C_KWNet::HasSessionTicket() {
  QByteArray ticket;
  // A ticket that was set to empty counts as none.
  return g_sessionTicket.Get(ticket) && !ticket.isEmpty();
}
void C_KWNet::SetUtf8Replies(bool on) { g_utf8Replies = on; }
bool C_KWNet::GetUtf8Replies() { return g_utf8Replies; }
void C_KWNet::SetServerLoad(const QDateTime& when, int value) {
  std::lock_guard<std::mutex> lock(g_serverLoadMutex);
  g_serverLoadTime = when;
  g_serverLoadValue = value;
}
bool C_KWNet::GetServerLoad(QDateTime& when, int& value) {
  std::lock_guard<std::mutex> lock(g_serverLoadMutex);
  // A load below 1 is treated as unknown, like one that was never reported, and the two outputs
  // are then left untouched.
  if (g_serverLoadTime.isNull() || g_serverLoadValue < 1) return false;
  when = g_serverLoadTime;
  value = g_serverLoadValue;
  return true;
}
int64_t C_KWNet::GetDefaultLowSpeedTime() { return kDefaultLowSpeedTime; }

void C_KWNet::SetMaxSpeed(int64_t kb) {
  SetMaxSendSpeed(kb);
  SetMaxReceiveSpeed(kb);
}
// Zero and all negative values are stored as -1, so going from one to another is no change. The
// result is the pending flag and not the effect of this call alone: setting 200 twice returns true
// both times if no transfer has picked the change up in between.
bool C_KWNet::SetMaxSendSpeed(int64_t kb) {
  const int64_t value = kb > 0 ? kb : -1;
  if (g_sendLimit.exchange(value) != value) g_sendChanged = true;
  return g_sendChanged;
}
bool C_KWNet::SetMaxReceiveSpeed(int64_t kb) {
  const int64_t value = kb > 0 ? kb : -1;
  if (g_receiveLimit.exchange(value) != value) g_receiveChanged = true;
  return g_receiveChanged;
}
int64_t C_KWNet::GetSendLimit() { return LimitInBytes(g_sendLimit); }
int64_t C_KWNet::GetReceiveLimit() { return LimitInBytes(g_receiveLimit); }
void C_KWNet::SetTransferRecorder(void* context, TransferRecordQueue* queue) {
  // The order matters: the context is stored before the queue and the switch last, so a callback
  // that sees the new queue also finds its context. The queue is kept as a bare pointer and must
  // outlive the transfers that write to it.
  g_recorderContext = context;
  g_recorderQueue = queue;
  g_recorderOn = true;
}

QString C_KWNet::CurlCodeText(int code) {
  for (const CodeRow& row : kCodes)
    if (row.code == code) return QString::fromLatin1(row.text);
  return QString();
}

int C_KWNet::CurlCodeResult(int code) {
  for (const CodeRow& row : kCodes)
    if (row.code == code) return row.result;
  // An unlisted code is a general failure. Code 0 would also end up here, so the function is
  // called for failed transfers only.
  return 1;
}

// Matches a part of the name in any case, which errs towards hiding: "SessionTicket" is caught,
// and so is "Keyboard", because it contains "key".
bool C_KWNet::IsSecretName(const QString& name) {
  static const char* const marks[] = {"login", "password", "passwd", "pwd", "ticket",
                                      "secret", "token",    "key",    "hash"};
  for (const char* mark : marks)
    if (name.contains(QLatin1String(mark), Qt::CaseInsensitive)) return true;
  return false;
}

QString C_KWNet::MaskUrl(const QString& url) {
  // Covers the user and password between "://" and "@". The pattern stops at the first slash,
  // question mark or hash, so an "@" later in the path or query is left alone.
  static const QRegularExpression userInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/@?#]*@"));
  QString masked = url;
  masked.replace(userInfo, QStringLiteral("\\1<hidden>@"));
  return masked;
}

QString C_KWNet::MaskBody(const QString& body) {
  // Hides a value up to the next "&" and keeps the name: "a=1&BASTIONTICKET=xyz&b=2" becomes
  // "a=1&BASTIONTICKET=<hidden>&b=2".
  static const QRegularExpression ticket(QStringLiteral("(ticket=)[^&]*"),
                                         QRegularExpression::CaseInsensitiveOption);
  QString masked = body;
  masked.replace(ticket, QStringLiteral("\\1<hidden>"));
  return masked;
}

// ---------------------------------------------------------------- object

C_KWNet::C_KWNet() { m_jsonTrace = CentreOption("LogHttpJson") == QLatin1String("YES"); }

C_KWNet::~C_KWNet() {
  m_receiver = nullptr;
  // This second descriptor exists only to keep the downloaded file's number in use and is separate
  // from the one that a transfer writes through.
  if (m_downloadHeld >= 0) ::close(m_downloadHeld);
}

// Also decides whether requests report at all: RequestLocked installs its progress callbacks only
// while m_progress is set, even though SendProgress prefers the command switch to this receiver.
bool C_KWNet::SetReceiverFlag(I_KWCommandReceive* receiver) {
  m_receiver = receiver;
  m_progress = receiver != nullptr;
  return m_progress;
}

void C_KWNet::Cancel(uint64_t requestId) { C_KWCancel::Cancel(requestId); }

// Only leaves a request behind; the transfer itself is paused by HandlePause at the next progress
// callback. The id goes to C_KWCancel, while the flag concerns whatever this object is
// transferring.
void C_KWNet::Pause(uint64_t requestId) {
  C_KWCancel::Pause(requestId);
  m_pauseRequested = true;
}

void C_KWNet::Resume(uint64_t requestId) {
  C_KWCancel::Resume(requestId);
  m_pauseRequested = false;
}

int64_t C_KWNet::GetLowSpeedTime() const {
  return m_lowSpeedTime < 0 ? kDefaultLowSpeedTime : m_lowSpeedTime;
}

// A secret name hides the entire value. Otherwise the value may itself be a document with secrets
// inside, which MaskFlu hides one by one.
QString C_KWNet::MaskedField(const QString& name, const QString& value) const {
  if (IsSecretName(name) || m_secretFields.contains(name)) return kHidden;
  const QString flu = MaskFlu(value);
  return flu.isEmpty() ? value : flu;
}

QString C_KWNet::ReplyForLog(const QByteArray& bytes, int limit) const {
  // Only the size of a secret reply is logged, whatever limit was asked for.
  if (m_secretReply) return QStringLiteral("<hidden> (%1 bytes)").arg(bytes.size());
  return QString::fromLatin1(limit >= 0 ? bytes.left(limit) : bytes);
}

size_t C_KWNet::WriteToFile(char* data, size_t size, size_t count, void* object) {
  C_KWNet* self = static_cast<C_KWNet*>(object);
  // Taking fewer bytes than offered makes libcurl end the transfer with its write error, 23, which
  // becomes result 9.
  if (!data || self->m_downloadFd < 0) return 0;
  // Each piece goes out whole through the process's file operations, or the
  // transfer stops with the reason kept. A piece that would pass the limit on
  // file sizes is refused before it is written (EFBIG), so that the limit's
  // signal never ends the program.
  const off_t at = ::lseek(self->m_downloadFd, 0, SEEK_CUR);
  if (at < 0 || !plat::FitsFileSizeLimit(static_cast<unsigned long long>(at) + size * count) ||
      !plat::WriteAll(self->m_downloadFd, data, size * count)) {
    // Keeps the first reason, since later failures are likely to be consequences of it.
    if (self->m_downloadError == 0) self->m_downloadError = errno;
    return 0;
  }
  return count;
}

size_t C_KWNet::WriteToBuffer(char* data, size_t size, size_t count, void* object) {
  C_KWNet* self = static_cast<C_KWNet*>(object);
  if (!data || !self->m_replyTarget) return 0;
  QByteArray& target = *self->m_replyTarget;
  // True only for the first piece of a reply, so the length is asked for once.
  if (target.isEmpty() && self->m_handle) {
    // A long reply that announces its length is held at its size from the
    // start rather than grown and copied; a length out of reason is not
    // trusted with more than kMaxReplyReserve.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(self->m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0)
      target.reserve(static_cast<qsizetype>(std::min<curl_off_t>(announced, kMaxReplyReserve)));
    // No large pages are asked for: each must be found whole and cleared at
    // once, and a reply's first large pages took several times as long to
    // come as its small ones.
  }
  target.append(data, static_cast<qsizetype>(size * count));
  if (!self->m_errorSeen) {
    // From the last bytes looked at that could begin one across the pieces.
    const qsizetype from = std::max<qsizetype>(0, self->m_errorScanned - 4);
    // The scan goes back four bytes, one less than the length of "ERROR", so a word split between
    // pieces is found. If 100 bytes ended in "ERR" and "OR" follows, the scan starts at byte 96.
    // Once the word has been seen, no further piece is scanned.
    self->m_errorSeen = HoldsError(target.constData() + from, target.size() - from);
  }
  self->m_errorScanned = target.size();
  self->m_errorScanData = target.constData();
  // Receives the whole reply so far and not just the new piece, on the thread that runs the
  // transfer.
  if (self->m_replyWatcher) self->m_replyWatcher(target);
  return size * count;
}

size_t C_KWNet::HeaderLine(char* data, size_t size, size_t count, void* object) {
  C_KWNet* self = static_cast<C_KWNet*>(object);
  // Called once for each header line, line end included. The lines of interim answers and of a
  // proxy are collected too, which is why AnalyseStatus looks for the last status line.
  self->m_headerLines.append(QString::fromLatin1(data, static_cast<qsizetype>(size * count)));
  return size * count;
}

int C_KWNet::RequestForm(uint64_t requestId, const QString& url, const FileParts* files,
                         const Fields* fields, const QString& downloadPath, QString& reply,
                         const QString& rawBody, bool cookieMode, QStringList* headerLines) {
  QByteArray bytes;
  const int result =
      RequestFormReply(requestId, url, files, fields, downloadPath, bytes, rawBody, cookieMode, headerLines);
  reply = ReplyText(bytes);
  return result;
}

QString C_KWNet::ReplyText(const QByteArray& bytes) {
  // Latin-1 turns every byte into exactly one character, so nothing is lost; UTF-8 decoding
  // replaces invalid sequences.
  return g_utf8Replies ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

int C_KWNet::RequestFormReply(uint64_t requestId, const QString& url, const FileParts* files,
                              const Fields* fields, const QString& downloadPath, QByteArray& reply,
                              const QString& rawBody, bool cookieMode, QStringList* headerLines) {
  const int result =
      RequestForm(requestId, url, files, fields, downloadPath, reply, rawBody, cookieMode, headerLines);
  // With a download the bytes go to the file and the buffer stays empty, so there is no reply text
  // to log here.
  if (downloadPath.isEmpty()) {
    // The first 1024 UTF-16 units of the text: in UTF-8 none takes more than
    // three bytes, so decoding four times as many bytes gives them all.
    const qsizetype head = g_utf8Replies ? 4 * 1024 : 1024;
    KWLog(4, kNetCategory, 0,
          QStringLiteral(" C_KWNet::RequestForm() > Result string is:") +
              (m_secretReply ? ReplyForLog(reply, -1) : ReplyText(reply.left(head)).left(1024)));
  }
  return result;
}

bool C_KWNet::DownloadFirstLine(QByteArray& line) const {
  // The line is empty when the return value is false, that is, when the last request was no
  // download or its file could not be read back.
  line = m_downloadFirstLine;
  return m_downloadOpened;
}

bool C_KWNet::DownloadToFile(const QString& url, const QString& path, QStringList* headerLines) {
  // The folders are created first, because the request itself creates just the file.
  MakePath(DirectoryOfPath(path));
  // Uses an object of its own, so it neither waits for nor cancels another object's request.
  // Without fields, no session ticket or device id is sent.
  C_KWNet net;
  QString reply;
  const int result = net.RequestForm(0, url, nullptr, nullptr, path, reply, QString(), false, headerLines);
  return result == 0;
}

int C_KWNet::RequestForm(uint64_t requestId, const QString& url, const FileParts* files,
                         const Fields* fields, const QString& downloadPath, QByteArray& reply,
                         const QString& rawBody, bool cookieMode, QStringList* headerLines) {
  KWLog(5, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm()"));
  m_requestId = requestId;
  // A second caller does not queue up behind a running request but cancels it: after half a second
  // it raises m_stop, allows another half second for the transfer to end, and gives up with 12 if
  // the lock is still held.
  if (!m_requestLock.try_lock()) {
    QThread::msleep(500);
    m_stop = true;  // a transfer of this object on another thread stops at its next callback
    KWLog(2, kNetCategory, 0,
          QStringLiteral(" C_KWNet::RequestForm() > wait for unlock ... cancel previous request"));
    QThread::msleep(500);
    if (!m_requestLock.try_lock()) {
      KWLogError(QStringLiteral("C_KWNet::RequestForm() > fail, function locked"));
      return 12;
    }
    KWLog(5, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm() > ok, unlocked"));
  }
  const int result = RequestLocked(url, files, fields, downloadPath, reply, rawBody, cookieMode, headerLines);
  m_requestLock.unlock();
  return result;
}

int C_KWNet::RequestLocked(const QString& url, const FileParts* files, const Fields* fields,
                           const QString& downloadPath, QByteArray& reply, const QString& rawBody,
                           bool cookieMode, QStringList* headerLines) {
  // Must happen under the lock: this clears the stop that the new caller raised to end the
  // previous request.
  m_stop = false;
  m_transferPaused = false;
  m_handle = nullptr;
  const bool download = !downloadPath.isEmpty();
  const bool haveFiles = files && !files->isEmpty();
  const int64_t start = NowMs();

  if (url.size() < 8) {
    KWLogError(QStringLiteral("C_KWNet::RequestForm() > url length < 8"));
    return 7;
  }
  reply.clear();
  m_errorScanned = 0;
  m_errorScanData = reply.constData();
  m_errorSeen = false;
  // Tells the watcher that a new reply is starting, so it can drop what it knew of the last one.
  if (m_replyWatcher) m_replyWatcher(reply);

  // Only the web's own addresses: https, and plain http to an address the
  // settings name. Anything else libcurl knows (file, ftp, smb...) is refused.
  const bool plainHttp = !url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
  if (!IsAllowedAddress(url)) {
    KWLogError(QStringLiteral("C_KWNet::RequestForm() > refused address : ") + MaskUrl(url));
    KWLogError(CurlCodeText(CURLE_UNSUPPORTED_PROTOCOL));
    return CurlCodeResult(CURLE_UNSUPPORTED_PROTOCOL);
  }

  m_downloadOpened = false;
  m_downloadFirstLine.clear();
  if (download) {
    // Never through a link, never into something that is not a plain file:
    // a name planted in the folder cannot send the bytes elsewhere. Asked
    // again for the same name, only the file written before is written again.
    const QByteArray path = QFile::encodeName(downloadPath);
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      if (attempt > 0) QThread::msleep(500);
      // Opened for reading too, because the result is read back through this same descriptor.
      // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK stops a FIFO of
      // that name from blocking the open; the flag is taken off again once the file is known to be
      // a plain one. A failed open gets one more try after 500 ms.
      fd = plat::Files().Open(path.toStdString(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    }
    struct stat st {};
    const bool again = !m_downloadName.isEmpty() && m_downloadName == downloadPath;
    // The file is emptied last, after its type and identity have been checked. Opening it with
    // O_TRUNC would already have destroyed the contents of a file that is then turned down.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                    (again && (st.st_dev != m_downloadDev || st.st_ino != m_downloadIno)) ||
                    ::ftruncate(fd, 0) != 0)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0 && !again) {
      // Held open, the file keeps its number: no other file can take it
      // and pass for it when the name is opened again.
      if (m_downloadHeld >= 0) ::close(m_downloadHeld);
      m_downloadHeld = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      // If the extra descriptor could not be made, the name is forgotten too, and the next request
      // for it is treated as a first one instead of being compared by file number.
      m_downloadName = m_downloadHeld >= 0 ? downloadPath : QString();
      m_downloadDev = st.st_dev;
      m_downloadIno = st.st_ino;
    }
    if (fd < 0) {
      KWLogError(QStringLiteral("C_KWNet::RequestForm() > open failed : ") + downloadPath);
      return 9;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_downloadFd = fd;
    m_downloadError = 0;
  }

  CURL* curl = curl_easy_init();
  m_handle = curl;
  QByteArray userAgent;
  const bool hasAgent = g_userAgent.Get(userAgent);
  // Keeps libcurl from using signals for its timeouts, which does not work in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  if (hasAgent) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.constData());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 45L);
  // Together with the next option: a transfer slower than 10 bytes per second for the whole
  // low-speed time is ended with code 28, which becomes result 8. HandlePause has to work around
  // this for paused transfers.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 10L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(GetLowSpeedTime()));
  // Progress calls stay off unless a callback is chosen further down.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);

  const QByteArray networkInterface = CentreOption("NetworkInterface").toLatin1();
  if (!networkInterface.isEmpty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, networkInterface.constData());

  QByteArray proxy, proxyCredentials;
  if (g_proxyEnabled) {
    g_proxyCredentials.Get(proxyCredentials);
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    if (!proxyCredentials.isEmpty())
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyCredentials.constData());
    if (g_proxy.Get(proxy)) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
  }

  // TLS: never below 1.2, and the peer is always verified: against the
  // installation's "cacert.pem" when the switch asks for it and the file is
  // there, else against the system's store.
  QByteArray cert, key, ca, password, caInfo;
  // The fifth character separates "https" from "http:", the two schemes that get past the address
  // check.
  if (url.size() > 4 && (url[4] == QLatin1Char('s') || url[4] == QLatin1Char('S'))) {
    const bool hasCert = g_clientCert.Get(cert), hasKey = g_clientKey.Get(key),
               hasCa = g_caFile.Get(ca), hasPassword = g_keyPassword.Get(password);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The client certificate is used as a complete set: three paths that are not empty and a
    // password that was set, though it may be empty. If anything is missing, the request goes on
    // without a client certificate. A path that leads to no file is just logged here.
    if (hasCert && hasKey && hasCa && hasPassword && !cert.isEmpty() && !key.isEmpty() && !ca.isEmpty()) {
      for (const QByteArray* file : {&cert, &key, &ca})
        if (!FileExists(QString::fromUtf8(*file)))
          KWLogError(QStringLiteral("SSL certificate ") + QString::fromUtf8(*file) +
                     QStringLiteral(" does not exist"));
      curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(curl, CURLOPT_SSLCERT, cert.constData());
      curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
      curl_easy_setopt(curl, CURLOPT_SSLKEY, key.constData());
      curl_easy_setopt(curl, CURLOPT_KEYPASSWD, password.constData());
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      I_KWAppCenter* centre = GetAppCenter();
      if (g_verifyPeer && centre) {
        const QString pem = ShortPathName(centre->GetInstallDir() + QStringLiteral("/cacert.pem"));
        if (FileExists(pem)) {
          caInfo = Local8(pem);
          curl_easy_setopt(curl, CURLOPT_CAINFO, caInfo.constData());
        }
      }
    }
  }

  if (download && !m_stop) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &C_KWNet::WriteToFile);
  } else {
    // Points into the caller's buffer, so it is set for this transfer alone and cleared after the
    // cleanup.
    m_replyTarget = &reply;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &C_KWNet::WriteToBuffer);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

  std::unique_ptr<C_KWJsonObject> json, parameters;
  if (m_jsonTrace) {
    json.reset(C_KWJsonObject::NewObject());
    parameters.reset(C_KWJsonObject::NewArray());
  }
  auto addParameter = [&](const QString& name, const QString& value) {
    // Without the trace option no array exists, and the calls below cost nothing. Secret values
    // are masked by the callers before they get here.
    if (!parameters) return;
    C_KWJsonObject* member = C_KWJsonObject::NewObject();
    member->InsertString(name, value);
    parameters->Append(member);
  };

  curl_mime* mime = nullptr;
  int partCount = 0;
  QByteArray rangeLine;
  auto addPart = [&](const QByteArray& name, const QByteArray& value) {
    // The form is created with its first part, so a request without parts or raw body has none and
    // stays a plain GET. libcurl copies both name and data, so the temporary arrays passed in may
    // go at once.
    if (!mime) mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name.constData());
    curl_mime_data(part, value.constData(), static_cast<size_t>(value.size()));
    ++partCount;
  };
  // A raw body is the whole request: its fields only give the range header.
  const bool rawRequest = !rawBody.isEmpty();
  if (fields && !m_stop) {
    QByteArray ticket;
    // The ticket goes out as a form part only when fields were given and there is no raw body. It
    // is left out in cookie mode, where this very request fetches a new ticket, and for objects
    // that work without a session.
    if (!rawRequest && g_sessionTicket.Get(ticket) && !cookieMode && !m_noSession) {
      addPart("BASTIONTICKET", ticket);
      addParameter(QStringLiteral("BASTIONTICKET"), kHidden);
      KWLog(5, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm() > BASTIONTICKET : <hidden>"));
    }
    QByteArray device;
    if (!rawRequest && g_deviceId.Get(device) && !device.isEmpty() && !m_noSession) {
      addPart("BASTIONDEVICE", device);
      addParameter(QStringLiteral("BASTIONDEVICE"), QString::fromUtf8(device));
      KWLog(5, kNetCategory, 0,
            QStringLiteral(" C_KWNet::RequestForm() > BASTIONDEVICE : ") + QString::fromUtf8(device));
    }
    for (auto it = fields->cbegin(); it != fields->cend(); ++it) {
      // Not a form field but a complete header line such as "Range: bytes=0-99", which is passed
      // on word for word. It also makes the request report as a download.
      if (it.key() == QLatin1String("curlHeaderRange")) {
        rangeLine = it.value().toUtf8();
        continue;
      }
      if (rawRequest) continue;
      addPart(it.key().toUtf8(), it.value().toUtf8());
      addParameter(it.key(), MaskedField(it.key(), it.value()));
    }
  }
  if (haveFiles && !m_stop) {
    for (auto it = files->cbegin(); it != files->cend(); ++it) {
      if (!mime) mime = curl_mime_init(curl);
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, Local8(it.key()).constData());
      // Only the path is stored here; libcurl opens and reads the file during the transfer, so it
      // must stay in place until then.
      curl_mime_filedata(part, Local8(ShortPathName(it.value())).constData());
      ++partCount;
      uint64_t size = 0;
      // Process-wide: the size of the last file added, which upload reports carry as their third
      // value. A file whose size cannot be read leaves the old value.
      if (FileSize(it.value(), size)) g_lastFilePartSize = static_cast<int64_t>(size);
      addParameter(it.key(), it.value());
    }
  }
  curl_slist* headers = nullptr;
  if (partCount > 0 && !m_stop) {
    // An empty "Expect:" removes the header that libcurl would add to larger posts, so the body is
    // sent without first waiting for the server's consent.
    headers = curl_slist_append(headers, "Expect:");
    if (!rangeLine.isEmpty()) headers = curl_slist_append(headers, rangeLine.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  } else if (rawRequest && !rangeLine.isEmpty() && !m_stop) {
    headers = curl_slist_append(headers, rangeLine.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }

  if (m_progress) {
    curl_xferinfo_callback callback = nullptr;
    if (haveFiles)
      callback = g_recorderOn && g_recorderQueue ? reinterpret_cast<curl_xferinfo_callback>(&C_KWNet::RecorderProgress)
                                                 : reinterpret_cast<curl_xferinfo_callback>(&C_KWNet::UploadProgress);
    // Tested last and therefore wins: a request that both sends files and saves its answer reports
    // the download. One with no files, download or range gets no callback.
    if (download || !rangeLine.isEmpty())
      callback = reinterpret_cast<curl_xferinfo_callback>(&C_KWNet::DownloadProgress);
    if (callback) {
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, callback);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
  }

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &C_KWNet::HeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  m_headerLines.clear();
  m_retryDelay = 0;

  curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(GetReceiveLimit()));
  curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(GetSendLimit()));
  // The handle has just been given the current limits, so no change is pending for it.
  g_sendChanged = false;
  g_receiveChanged = false;

  // Declared outside the block because libcurl keeps just a pointer to the post data: the array
  // has to live until the transfer is over.
  QByteArray body;
  if (!rawBody.isEmpty() && !m_stop) {
    body = rawBody.toUtf8();
    const QString masked = MaskBody(rawBody);
    addParameter(QStringLiteral("POSTFIELDS"), masked);
    KWLog(5, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm() > postParam : ") + masked);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
  }

  const QByteArray url8 = Local8(url);
  QThread::msleep(5);
  KWLog(5, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm() > URL : ") + MaskUrl(url));
  curl_easy_setopt(curl, CURLOPT_URL, url8.constData());
  // Repeats the address rule inside libcurl, so a handle opened for https cannot use plain http,
  // not even for a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plainHttp ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, plainHttp ? "http,https" : "https");

  // The jar lives in a folder only this user can enter and goes with it.
  std::unique_ptr<QTemporaryDir> jarDir;
  QString jarPath;
  QByteArray jar8;
  if (cookieMode) {
    I_KWAppCenter* centre = GetAppCenter();
    QString temp = centre ? centre->GetTempDir() : QString();
    if (temp.isEmpty()) temp = QDir::tempPath();
    QDir().mkpath(temp);
    jarDir = std::make_unique<QTemporaryDir>(ShortPathName(temp) + QStringLiteral("/jar-XXXXXX"));
    if (jarDir->isValid()) {
      jarPath = jarDir->path() + QStringLiteral("/~pcookie.tmp");
      jar8 = Local8(jarPath);
      // Naming a jar also switches on libcurl's cookie handling. The file is written when the
      // handle is cleaned up, not when the transfer ends.
      curl_easy_setopt(curl, CURLOPT_COOKIEJAR, jar8.constData());
    }
  }

  CURLcode code = CURLE_OK;
  // A stop that came during the preparation skips the transfer; the code stays 0 and the result
  // becomes 6 below.
  if (!m_stop) {
    BeginTransfer();
    code = curl_easy_perform(curl);
    EndTransfer();
  }

  if (json) {
    json->InsertString(QStringLiteral("gate"), LastPathComponent(MaskUrl(url)));
    // release() gives the array up to the trace object, so the pointer here does not free it as
    // well.
    json->Insert(QStringLiteral("parameters"), parameters.release());
    json->InsertString(QStringLiteral("result"), download ? QString() : ReplyForLog(reply, -1));
    KWLog(4, 0x2000000, 0, json->ToString());
    json.reset();
  }

  int curlCode = static_cast<int>(code);
  // libcurl reports success, yet neither body nor header came. Without this case AnalyseStatus
  // would find no status line, answer 0, and the request would pass as successful.
  if (code == CURLE_OK && !download && reply.isEmpty() && m_headerLines.isEmpty() && !m_stop) {
    KWLogError(QStringLiteral("C_KWNet:: !loc_download && par_buffer.isEmpty() && m_headerLines.isEmpty() > GOT_NOTHING"));
    curlCode = 52;
  }
  const QString elapsed = QString::asprintf("dt=%dms", static_cast<int>(NowMs() - start));
  if (headerLines) headerLines->append(m_headerLines);

  // Runs even if the transfer failed, so a retry delay or server load from the headers is still
  // recorded. The transfer's own code takes precedence, though: a 200 that breaks off with code 18
  // gives 1.
  const int provisional = AnalyseStatus();
  int result;
  if (curlCode != 0) {
    result = CurlCodeResult(curlCode);
    KWLogError(CurlCodeText(curlCode) + QStringLiteral(" : ") + elapsed);
    if (ConnectionState* state = CentreConnectionState()) state->RecheckOnError(curlCode);
  } else {
    result = m_stop ? 6 : provisional;
  }
  // Tells the rest of the program that the server is unavailable. Result 4 is not listed because
  // AnalyseStatus reports it itself.
  if (result == 3 || result == 5)
    if (ConnectionState* state = CentreConnectionState()) state->SetOnlineState(result);

  // Cleared before the handle is freed, so HandlePause and the limit updates find no handle to act
  // on. The handle goes first, as it still refers to the form and the header list, which are freed
  // after it.
  m_handle = nullptr;
  curl_easy_cleanup(curl);
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  m_replyTarget = nullptr;

  // Has to follow the cleanup above, which is what writes the jar.
  if (cookieMode) {
    QFile jarFile(jarPath);
    if (!jarPath.isEmpty() && jarFile.open(QIODevice::ReadOnly)) {
      while (!jarFile.atEnd() && !m_noSession) {
        QString line = QString::fromUtf8(jarFile.readLine());
        if (line.indexOf(QLatin1String("BASTIONTICKET")) > 0) {
          // A jar line is a row of fields separated by tabs, with the cookie's name second to last
          // and its value last: from a line ending in "BASTIONTICKET", a tab and "abc", the ticket
          // "abc" is stored for later requests. The first matching line ends the search.
          QStringList items = SplitList(line, '\t');
          QString last = items.isEmpty() ? QString() : items.last();
          SetSessionTicket(TrimLineEnds(last));
          break;
        }
      }
      jarFile.close();
    }
    if (!jarPath.isEmpty()) QFile::remove(jarPath);
    jarDir.reset();
  }

  if (download) {
    // What was written is read back through the descriptor that wrote it:
    // the name may lead elsewhere by now (even to a FIFO, whose open waits).
    const int fd = m_downloadFd;
    const bool flushed = m_downloadError == 0;
    struct stat st {};
    QByteArray head(1024, '\0');
    // Reads from offset 0 without moving the write position. After a write error nothing is read,
    // and -1 leads to the error branch; an empty file gives 0 and still counts as opened.
    const ssize_t got = flushed && ::fstat(fd, &st) == 0 ? ::pread(fd, head.data(), 1024, 0) : -1;
    if (got >= 0) {
      head.truncate(got);
      m_downloadOpened = true;
      m_downloadFirstLine = FirstLineOf(fd, head);
      KWLog(5, kNetCategory, 0,
            QStringLiteral(" C_KWNet::RequestForm() > Downloaded file (name=") + downloadPath +
                QStringLiteral(" size=") + QString::number(st.st_size) + QStringLiteral(") is:"));
      KWLog(4, kNetCategory, 0,
            QStringLiteral(" C_KWNet::RequestForm() > Result file begins with ") + ReplyForLog(head, 1024));
      KWLog(5, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm() > ... End of downloaded file"));
    } else {
      KWLogError(QStringLiteral(" C_KWNet::RequestForm() > Cannot open downloaded file "));
    }
    m_downloadFd = -1;
    // Some file systems report a failed write only when the file is closed, so that error counts
    // as well, unless an earlier one is already kept.
    if (plat::Files().Close(fd) != 0 && m_downloadError == 0) m_downloadError = errno;
    // A file that did not take every byte (a full disk, a limit on file
    // sizes) is no download, whatever the transfer answered.
    if (m_downloadError != 0) {
      KWLogError(QStringLiteral("C_KWNet::RequestForm() > cannot write ") + downloadPath + QStringLiteral(" : ") +
                 QString::fromLocal8Bit(std::strerror(m_downloadError)));
      result = 9;
    }
  }

  // A bad argument or lack of memory leads to a restart of libcurl for the whole process. This
  // request's own handle is already freed and its transfer counted out, so the wait for running
  // transfers does not wait for itself.
  if (curlCode == 43 || curlCode == 27) {
    KWLogError(QStringLiteral("C_KWNet::RequestForm() > Error in curl : reset all"));
    {
      std::unique_lock<std::mutex> lock(g_transferMutex);
      // Lets another thread's reset finish first. Raising the flag then keeps new transfers out
      // while the running ones end. The mutex is released before the restart, so transfers that
      // want to begin wait on the condition and not on the lock.
      g_transferIdle.wait(lock, [] { return !g_resetting; });
      g_resetting = true;
      g_transferIdle.wait(lock, [] { return g_transfersRunning == 0; });
    }
    CurlGlobalCleanup();
    QThread::msleep(500);
    if (!CurlGlobalInit()) {
      KWLogError(QStringLiteral("C_KWNet::RequestForm() > cannot init curl : retry !"));
      if (!CurlGlobalInit()) KWLogError(QStringLiteral("C_KWNet::RequestForm() > cannot init curl !"));
    }
    {
      std::lock_guard<std::mutex> lock(g_transferMutex);
      g_resetting = false;
    }
    g_transferIdle.notify_all();
    QThread::msleep(250);
    // Replaces whatever result was found above, so the caller can tell a restart from an ordinary
    // failure.
    return 2;
  }
  return result;
}

// The final response is the last status line libcurl saw (after any 1xx and a
// proxy's answer to CONNECT); it is judged by its code whatever the version.
int C_KWNet::AnalyseStatus() {
  int first = -1;
  for (int i = 0; i < m_headerLines.size(); ++i)
    if (m_headerLines[i].startsWith(QLatin1String("HTTP/"))) first = i;
  // No status line is no error here: the caller judges that case by the transfer's code or by the
  // empty answer.
  if (first < 0) return 0;
  const QString line0 = m_headerLines[first];
  const QStringList words = line0.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // "HTTP/1.1 404 Not Found" and "HTTP/2 404" both give 404, as only the second word is read. A
  // line without one gives 0.
  const int status = words.size() > 1 ? words[1].left(3).toInt() : 0;
  const QStringList lines = m_headerLines.mid(first);
  auto headerName = [](const QString& line, const char* name) {
    return line.startsWith(QLatin1String(name), Qt::CaseInsensitive);
  };
  auto statusError = [&] { KWLogError(QStringLiteral("C_KWNet::RequestForm() > ") + TrimBlanks(line0)); };

  if (status == 404) {
    statusError();
    return 15;
  }
  if (status == 400) {
    statusError();
    const int at = line0.indexOf(QLatin1String("BastionWire-Error-"));
    if (at > 0) {
      // The marker is 18 characters long and the digits after it are the server's error number.
      // They are moved up by 16 to keep clear of the fixed results, which end at 15:
      // "BastionWire-Error-12" gives 28, and a marker without digits gives 16.
      int pos = at + 18, n = 0;
      while (pos < line0.size() && line0[pos].isDigit()) n = n * 10 + line0[pos++].digitValue();
      return n + 16;
    }
    m_retryDelay = 1;
    return 5;
  }
  if ((status >= 400 && status < 500) || (status >= 500 && status < 510)) {
    // The default delay, which a Retry-After header on a 503 may replace below.
    m_retryDelay = 1;
    statusError();
    if (status != 503) return 5;
    // Must be tested before the headers: an outdated program gets 4 even if the answer also names
    // a time to try again.
    if (line0.contains(QLatin1String("Obsolete Version"))) {
      KWLog(4, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm() > version unsupported"));
      if (ConnectionState* state = CentreConnectionState()) state->SetOnlineState(4);
      return 4;
    }
    // A 503 with nothing after its status line, or without a usable Retry-After, is a server that
    // is down, 3. With the header it is one asking for patience, 5, and the number of seconds is
    // kept in m_retryDelay.
    if (lines.size() < 2) return 3;
    bool retryAfter = false;
    for (int i = 1; i < lines.size(); ++i) {
      if (!headerName(lines[i], "Retry-After:")) continue;
      QStringList items = SplitList(lines[i], ':');
      if (items.size() < 2) continue;
      QString value = items[1];
      value = TrimLineEnds(value);
      KWLog(4, kNetCategory, 0, QStringLiteral(" C_KWNet::RequestForm() > retry in ") + value + QStringLiteral(" s"));
      m_retryDelay = static_cast<int>(StringToInt64(value));
      retryAfter = true;
    }
    return retryAfter ? 5 : 3;
  }
  if (status >= 300 && status < 400) {
    statusError();  // redirects stay unfollowed: the redirect's body is no answer
    return 1;
  }
  // The gateway writes its load as the ninth line; a reply laid out otherwise
  // carries it on the first line that names it.
  int load = -1;
  // The status line counts as the first, so index 8 is the ninth line. The search below runs only
  // when the header is not there.
  if (lines.size() >= 9 && headerName(lines[8], "Vortan-status:")) load = 8;
  for (int i = 0; load < 0 && i < lines.size(); ++i)
    if (headerName(lines[i], "Vortan-status:")) load = i;
  if (load >= 0) {
    QString value = lines[load].mid(lines[load].indexOf(QLatin1Char(':')) + 1);
    // Stored with the time of arrival. A value under 1 is stored too, but makes GetServerLoad
    // answer that no load is known.
    SetServerLoad(QDateTime::currentDateTime(), static_cast<int>(StringToInt64(TrimLineEnds(value))));
  }
  return 0;
}

// ---------------------------------------------------------------- progress

void C_KWNet::SendProgress(uint32_t commandId, uint64_t v1, uint64_t v2, uint64_t v3, bool withThird) {
  I_KWAppCenter* centre = GetAppCenter();
  C_KWCommandSwitch* commandSwitch = centre ? centre->GetCommandSwitch() : nullptr;
  C_KWCommand command(commandId);
  command.SetRequestID(m_requestId);
  command.AddULong64(v1);
  command.AddULong64(v2);
  if (withThird) command.AddULong64(v3);
  // Exactly one of the two gets the report, the switch before the receiver. The command lives on
  // this stack frame, so a receiver must not keep the pointer after it returns.
  if (commandSwitch)
    commandSwitch->Send(&command);
  else if (m_receiver)
    m_receiver->Receive(&command);
}

// Runs inside a progress callback, on the transfer's own thread, and brings the handle into line
// with what Pause and Resume asked for. libcurl keeps making these calls while a transfer is
// paused, which is how a later Resume gets noticed.
void C_KWNet::HandlePause(int mask) {
  CURL* curl = m_handle;
  if (!curl) return;
  const int64_t lowSpeed = GetLowSpeedTime();
  if (m_pauseRequested && !m_transferPaused) {
    // The transfer counts as paused only if libcurl agreed; otherwise the next callback tries
    // again.
    if (curl_easy_pause(curl, mask) == CURLE_OK) {
      m_transferPaused = true;
      m_pauseStartMs = NowMs();
    }
  } else if (m_transferPaused && !m_pauseRequested) {
    curl_easy_pause(curl, CURLPAUSE_CONT);
    m_transferPaused = false;
  } else if (m_pauseRequested) {
    // Keeps a long pause from ending in the low-speed timeout. With the default of 1000 s, the
    // transfer is let run again once 960 s have passed; after 970 s it counts as not paused, so
    // the next callback pauses it afresh and the time starts over.
    const uint64_t elapsed = static_cast<uint64_t>(NowMs() - m_pauseStartMs);
    if (elapsed > static_cast<uint64_t>(lowSpeed * 1000 - 30000)) {
      m_transferPaused = false;
    } else if (elapsed > static_cast<uint64_t>(lowSpeed * 1000 - 40000)) {
      curl_easy_pause(curl, CURLPAUSE_CONT);
    }
  }
}

int C_KWNet::UploadProgress(void* object, int64_t, int64_t, int64_t ulTotal, int64_t ulNow) {
  C_KWNet* self = static_cast<C_KWNet*>(object);
  // Taking the flag with exchange means that one callback applies the change and those after it
  // skip the call.
  if (g_sendChanged.exchange(false) && self->m_handle)
    curl_easy_setopt(self->m_handle, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(GetSendLimit()));
  I_KWAppCenter* centre = GetAppCenter();
  if (self->m_receiver || (centre && centre->GetCommandSwitch())) {
    const int64_t now = NowMs();
    int64_t last = g_lastUploadReportMs;
    // A report is held back only if the last was under a second ago and bytes are still to be
    // sent: 400 ms after the last one, 50 of 100 is skipped but 100 of 100 goes out. When several
    // threads read the same last time, the exchange lets just one of them send.
    if (!(SinceReport(now, last) < 1000 && ulNow < ulTotal) && g_lastUploadReportMs.compare_exchange_strong(last, now))
      self->SendProgress(CMD_NET_UPLOAD_PROGRESS, static_cast<uint64_t>(ulNow),
                         static_cast<uint64_t>(ulTotal), static_cast<uint64_t>(g_lastFilePartSize.load()), true);
  }
  self->HandlePause(CURLPAUSE_SEND);
  // Any value but 0 makes libcurl end the transfer with code 42, which becomes result 6, the same
  // as for a request stopped before it began.
  return self->m_stop ? -1 : 0;
}

int C_KWNet::DownloadProgress(void* object, int64_t, int64_t dlNow, int64_t, int64_t) {
  C_KWNet* self = static_cast<C_KWNet*>(object);
  if (g_receiveChanged.exchange(false) && self->m_handle)
    curl_easy_setopt(self->m_handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(GetReceiveLimit()));
  I_KWAppCenter* centre = GetAppCenter();
  if (self->m_receiver || (centre && centre->GetCommandSwitch())) {
    const int64_t now = NowMs();
    int64_t last = g_lastDownloadReportMs;
    // The total comes from the object's own expected size and not from the length libcurl reports.
    // It also decides when the final report may ignore the one-second rule.
    const int64_t expected = self->m_expectedSize;
    if (!(SinceReport(now, last) < 1000 && dlNow < expected) && g_lastDownloadReportMs.compare_exchange_strong(last, now))
      self->SendProgress(CMD_NET_DOWNLOAD_PROGRESS, static_cast<uint64_t>(dlNow),
                         static_cast<uint64_t>(expected), 0, false);
  }
  self->HandlePause(CURLPAUSE_RECV);
  return self->m_stop ? -1 : 0;
}

int C_KWNet::RecorderProgress(void* object, int64_t, int64_t, int64_t ulTotal, int64_t ulNow) {
  C_KWNet* self = static_cast<C_KWNet*>(object);
  // Takes the place of UploadProgress when a recorder is set: every callback leaves a record, with
  // no limit per second, and no progress command is sent. Push waits while the queue is full, so
  // the transfer stands still until its reader catches up or the queue is closed.
  if (TransferRecordQueue* queue = g_recorderQueue) {
    TransferRecord record;
    record.kind = 1001;
    record.bytesSent = static_cast<uint64_t>(ulNow);
    record.requestId = self->m_requestId;
    record.bytesTotal = static_cast<uint64_t>(ulTotal);
    record.value1 = -1;
    record.value2 = -1;
    // std::clock counts the processor time used by the program, not the time of day, so the
    // differences between records are not elapsed time.
    record.clock = static_cast<uint32_t>(std::clock());
    record.context = g_recorderContext;
    queue->Push(record);
  }
  return self->m_stop ? -1 : 0;
}
