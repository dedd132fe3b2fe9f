/*
 * Sends commands to the backup service as form posts and reduces each outcome to one integer, 0
 * for success. Req_Http builds the form from a command list, Post wraps a ready text and goes
 * through RequestFLU, and both use SendOnce on a C_KWNet made for that call. The reply is then
 * searched for an error, and a lost session leads to a new login and one more send. Stop, Pause
 * and Resume reach running transfers through m_running, guarded by m_lock, so a net is listed
 * before it sends and taken off before it is destroyed.
 */
#include "agent/commands/C_KWServer.h"

#include <QFile>
#include <QThread>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWNet.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/VersionTag.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"

namespace {

constexpr uint32_t kServiceCategory = 128;

// Guards g_commandVersions only; the two retry settings below are atomics and are read without it.
std::mutex g_versionMutex;
QMap<QString, int> g_commandVersions;
std::atomic<int16_t> g_maxRetries{10};
std::atomic<bool> g_unboundedWait{true};

}  // namespace

void ServerTrace(const QString& text) { KWLog(4, kServiceCategory, 1, QStringLiteral(" ") + text); }

// ---------------------------------------------------------------- object

C_KWServer::C_KWServer() { KWLog(5, 1, 0, QStringLiteral(" C_KWServer::C_KWServer()")); }

C_KWServer::~C_KWServer() { KWLog(5, 1, 0, QStringLiteral(" C_KWServer::~C_KWServer()")); }

// A null receiver detaches the old one and gives false. A request hands the receiver to its net
// when it starts, so a change made later does not reach a transfer already running.
bool C_KWServer::SetReceiverFlag(I_KWCommandReceive* receiver) {
  m_receiver = receiver;
  m_receiverFlag = receiver != nullptr;
  return m_receiverFlag;
}

// Each net has a stop flag of its own, so setting m_stop alone would not reach a running transfer.
// Both happen under m_lock, so a net is either in the list here or is added after m_stop is set,
// which the requests check again once they have listed their net.
void C_KWServer::Stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_crypt.Stop();
  m_decrypt.Stop();
  m_stop = true;
  for (C_KWNet* net : m_running) net->Stop();
}

void C_KWServer::ResetStop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_crypt.ResetStop();
  m_decrypt.ResetStop();
  m_stop = false;
  for (C_KWNet* net : m_running) net->ResetStop();
}

void C_KWServer::Pause(uint64_t requestId) {
  C_KWCancel::Pause(requestId);
  std::lock_guard<std::mutex> lock(m_lock);
  m_pauseCommand = true;
  // The nets are addressed with id 0, not with the caller's request id.
  for (C_KWNet* net : m_running) net->Pause(0);
}

void C_KWServer::Resume(uint64_t requestId) {
  C_KWCancel::Resume(requestId);
  std::lock_guard<std::mutex> lock(m_lock);
  m_pauseCommand = true;
  for (C_KWNet* net : m_running) net->Resume(0);
}

bool C_KWServer::HasPauseCommand() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pauseCommand;
}

// The list holds plain pointers and owns nothing: whoever adds a net must remove it before
// destroying it, or a later Stop or Pause would call into freed memory.
void C_KWServer::AddRunningNet(C_KWNet* net) {
  if (!net) return;
  std::lock_guard<std::mutex> lock(m_lock);
  m_running.push_back(net);
}

void C_KWServer::RemoveRunningNet(C_KWNet* net) {
  if (!net) return;
  std::lock_guard<std::mutex> lock(m_lock);
  std::erase(m_running, net);
}

// ---------------------------------------------------------------- versions and retries

int C_KWServer::GetCommandVersion(const QString& name) {
  // A name without an entry takes the version stored under "default", and 0 when that is missing
  // too. An entry stored as 0 is returned as 0, without looking at the default.
  std::lock_guard<std::mutex> lock(g_versionMutex);
  auto it = g_commandVersions.constFind(name);
  if (it != g_commandVersions.cend()) return it.value();
  return g_commandVersions.value(QStringLiteral("default"), 0);
}

void C_KWServer::SetCommandVersion(int version, const QString& name) {
  {
    std::lock_guard<std::mutex> lock(g_versionMutex);
    g_commandVersions.insert(name, version);
  }
  // The default is also what C_KWFLU uses, so the two are kept in step here; versions of single
  // commands stay in this map.
  if (name == QLatin1String("default")) C_KWFLU::SetDefaultVersion(version);
}

void C_KWServer::SetMaxRetries(int16_t retries) {
  // 512 is the ceiling, and -1 asks for it. With 0, WaitBeforeRetry refuses the first retry
  // already, as its callers count from 0.
  g_maxRetries = (retries == -1 || retries > 512) ? int16_t{512} : retries;
}
int16_t C_KWServer::GetMaxRetries() { return g_maxRetries; }
void C_KWServer::SetUnboundedRetryWait(bool on) { g_unboundedWait = on; }

// Decides whether a request that ended in 5 is sent again, and sleeps before saying yes. Any other
// result is left alone and gives false. With the limit at 10, ten waits are granted; the eleventh
// 5 becomes 2 and ends the loop. The caller keeps `count` across its attempts.
bool C_KWServer::WaitBeforeRetry(int& result, uint32_t maxWaitSeconds, int& count) {
  if (result != 5) return false;
  if (count >= g_maxRetries) {
    result = 2;
    return false;
  }
  // With a delay of 600 and a maximum of 30, this waits 600 seconds when unbounded waiting is on
  // and 30 when it is off.
  const uint32_t n = g_unboundedWait ? m_retryDelay : std::min(m_retryDelay, maxWaitSeconds);
  if (n != 0) {
    auto notify = [this](uint32_t id) {
      if (!m_receiver) return;
      C_KWCommand command(id);
      m_receiver->Receive(&command);
    };
    if (n > 4) notify(CMD_SERVER_RETRY_WAIT_BEGIN);
    // Sleeping in steps of one second lets a stop take effect within about a second, even in a
    // long wait; the result is then 6, as for any stopped request.
    for (uint32_t i = 0; i < n; ++i) {
      QThread::msleep(1000);
      if (m_stop) {
        notify(CMD_SERVER_RETRY_WAIT_END);
        result = 6;
        return false;
      }
    }
    notify(CMD_SERVER_RETRY_WAIT_END);
  }
  ++count;
  return true;
}

// ---------------------------------------------------------------- reply classification

int C_KWServer::IsResultErrorInBytes(const QByteArray& reply) {
  // An error line or an ERROR block holds "ERROR"; so does its text, and the
  // text of a reply without it holds none.
  // memmem rather than QByteArray::contains: a listing of hundreds of
  // megabytes is scanned at the speed of memory.
  if (reply.isEmpty() || !::memmem(reply.constData(), static_cast<size_t>(reply.size()), "ERROR", 5)) return 0;
  return IsResultError(C_KWNet::ReplyText(reply));
}

// Gives 0 for a reply without an error. An error line carries its code in the third field, shifted
// by 16 to make the result: "ERROR:KWVDP1:E29" gives 29 + 16 = 45, which IsSessionLost recognises.
// A reply that holds "ERROR" elsewhere, or has fewer than three fields, is parsed as a FluReply
// document instead.
int C_KWServer::IsResultError(const QString& reply) {
  // Only a reply that starts with "ERROR" can be an error line, and only one
  // that holds "ERROR" somewhere can hold an ERROR block: a long listing is
  // neither split nor read a second time.
  if (!reply.contains(QLatin1String("ERROR"))) return 0;
  if (reply.startsWith(QLatin1String("ERROR"))) {
    const QStringList items = SplitList(reply, ':');
    if (items.size() >= 3 && items[0] == QLatin1String("ERROR")) {
      // The protocol name is checked before the code is read, so a line in an unknown protocol
      // gives 14 whatever number it carries.
      if (items[1] != QLatin1String("KWVDP1") && !items[1].startsWith(QLatin1String("KWBGP_5_"))) {
        KWLogError(QStringLiteral("C_KWVault::IsResultError() > Unknow protocol version : ") + items[1]);
        return 14;
      }
      QString code = items[2];
      if (code.startsWith(QLatin1Char('E'))) code.remove(0, 1);
      if (code.size() > 1 && code.endsWith(QLatin1Char(':'))) code.chop(1);
      if (IsInteger(code)) {
        const int32_t c = static_cast<int32_t>(static_cast<uint32_t>(StringToInt64(code)));
        if (c == 0) return 0;
        // The largest code passed on is 1524, which gives 1540. A larger one, or one that is not a
        // number, becomes the general error 1.
        if (static_cast<int64_t>(c) + 16 <= 1540) return c + 16;
      }
      return 1;
    }
  }
  FluReply document;
  document.Parse(reply);
  const int code = document.GetErrorCode();
  // Code 132 is reported as 17, the same result Req_Http gives when a login request is answered
  // with 45.
  return code == 132 ? 17 : code;
}

// ---------------------------------------------------------------- posting

namespace {

QString GateUrl(bool loginRequest) {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetGateUrl(loginRequest ? 7 : 0) : QString();
}

// Results that a new login may cure. In an error line they come from the codes 29, 56 and 1301,
// each raised by 16 in IsResultError.
bool IsSessionLost(int result) { return result == 45 || result == 72 || result == 1317; }

}  // namespace

// Set while this thread runs a login's exchanges: a lost session reported to
// one of them is that login's failure, not a reason to log in again (the
// login mutex is this thread's already, so a nested login would wait forever).
thread_local bool t_inLogin = false;

namespace {

}  // namespace

// Announces the loss through the command switch, then logs in, with a second try if the first
// fails. 0 tells the caller to send its request again; a failed login's result or 6 after a stop
// is returned to be passed on instead.
int C_KWServer::SessionLost(C_KWNet&, const QString& retryTrace) {
  if (I_KWAppCenter* centre = GetAppCenter())
    if (C_KWCommandSwitch* commandSwitch = centre->GetCommandSwitch()) {
      C_KWCommand lost(CMD_LOGIN_LOST);
      commandSwitch->Send(&lost);
    }
  int login = Login(nullptr);
  if (login != 0) login = Login(nullptr);
  if (login != 0) return login;
  ServerTrace(retryTrace);
  return m_stop ? 6 : 0;
}

int C_KWServer::SendOnce(C_KWNet& net, uint64_t requestId, const QString& url, const FileParts* files,
                         const Fields& fields, const QString& downloadPath, QString& reply, bool loginRequest) {
  QByteArray bytes;
  const int result = SendOnce(net, requestId, url, files, fields, downloadPath, bytes, loginRequest);
  // Converted whatever the result, so no text from an earlier attempt stays in `reply`.
  reply = C_KWNet::ReplyText(bytes);
  return result;
}

int C_KWServer::SendOnce(C_KWNet& net, uint64_t requestId, const QString& url, const FileParts* files,
                         const Fields& fields, const QString& downloadPath, QByteArray& reply,
                         bool loginRequest) {
  int result =
      net.RequestFormReply(requestId, url, files, &fields, downloadPath, reply, QString(), loginRequest);
  // The delay the reply asked for ("Retry-After", 1 s after a 4xx/50x) is the
  // one the retry wait honours.
  m_retryDelay = static_cast<uint32_t>(std::max(0, net.GetRetryDelay()));
  return result;
}

int C_KWServer::RequestFLU(uint64_t requestId, const FileParts* files, const Fields& fields, QString& reply,
                           bool loginRequest) {
  QByteArray bytes;
  const int result = RequestFLU(requestId, files, fields, bytes, loginRequest);
  reply = C_KWNet::ReplyText(bytes);
  return result;
}

// Sends until the result is something other than 5, waiting between attempts, then checks the
// reply for an error. Returns 6 without sending when a stop is already set.
int C_KWServer::RequestFLU(uint64_t requestId, const FileParts* files, const Fields& fields, QByteArray& reply,
                           bool loginRequest) {
  if (m_stop) return 6;
  auto net = std::make_unique<C_KWNet>();
  AddRunningNet(net.get());
  net->SetReceiver(m_receiver);
  // Progress is reported only when there are files to upload.
  net->m_progress = files != nullptr && !files->isEmpty();
  net->SetSecretReply(m_secretReply);
  // Only this request's transport: a login it runs on the way posts without it.
  net->SetReplyWatcher(std::exchange(m_replyWatcher, nullptr));
  const QString url = GateUrl(loginRequest);
  int count = 0;
  int result = 6;
  while (!m_stop) {
    result = SendOnce(*net, requestId, url, files, fields, QString(), reply, loginRequest);
    // The maximum passed is the largest 32-bit value, so the delay is never shortened here. When
    // this gives false, `result` may have become 2 (retries used up) or 6 (stopped), and both are
    // returned below.
    if (WaitBeforeRetry(result, 4294967295u, count)) continue;
    // The transport looked for "ERROR" while the bytes arrived.
    if (result == 0 && net->ReplyMayHoldError(reply)) result = IsResultErrorInBytes(reply);
    if (IsSessionLost(result) && !t_inLogin) {
      result = SessionLost(*net, QStringLiteral("C_KWVault::RequestFLU() Retry"));
      if (result == 0) {
        // Sent once more only: a 5 or another lost session from this attempt goes to the caller as
        // it is.
        result = SendOnce(*net, requestId, url, files, fields, QString(), reply, loginRequest);
        if (result == 0 && net->ReplyMayHoldError(reply)) result = IsResultErrorInBytes(reply);
      }
    }
    RemoveRunningNet(net.get());
    return result;
  }
  RemoveRunningNet(net.get());
  return 6;
}

int C_KWServer::Req_Http(uint64_t requestId, const QStringList& command, const QString& downloadPath,
                         const QString& uploadPath, QString& reply, int64_t init, bool showParameters,
                         bool loginRequest, const QString& url) {
  return Req_Http(requestId, command, QStringList(), downloadPath, uploadPath, reply, init, showParameters,
                  loginRequest, url);
}

// Turns command[0] into the command name and the rest into numbered fields, sends them, and with a
// download path judges the reply by the first line of the file. Unlike RequestFLU it does not wait
// and retry on a 5: the caller gets that result.
int C_KWServer::Req_Http(uint64_t requestId, const QStringList& command, const QStringList& options,
                         const QString& downloadPath, const QString& uploadPath, QString& reply, int64_t init,
                         bool showParameters, bool loginRequest, const QString& url) {
  if (command.isEmpty()) return 21;
  FileParts files;
  if (!uploadPath.isEmpty()) files.insert(QStringLiteral("file"), uploadPath);
  const QString target = url.isEmpty() ? GateUrl(loginRequest) : url;
  QString trace = QStringLiteral("C_KWVault::Req_Http() ") + target + QStringLiteral(" > ");
  int version = GetCommandVersion(command[0]);
  // 0 means that neither the command nor "default" has a version set; 3 is used then.
  if (version == 0) version = 3;
  const VersionTag tag(5, static_cast<uint8_t>(version));
  QString tagText;
  for (int i = 0; i < 4; ++i) tagText += QChar(tag.Data()[i]);
  Fields fields;
  fields.insert(QStringLiteral("TORVEX"), tagText);
  fields.insert(QStringLiteral("command"), command[0]);
  trace += QStringLiteral("command=") + command[0] + QStringLiteral(" v") + QString::number(version) +
           QStringLiteral(" > ");
  // Numbering follows the list index, as item 0 is the command: {"GET", "a\b", "c"} gives
  // param1=a/b and param2=c. Every backslash in a value becomes a slash.
  for (int i = 1; i < command.size(); ++i) {
    QString value = command[i];
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    fields.insert(QStringLiteral("param%1").arg(i), value);
    trace += QStringLiteral("param%1=").arg(i) + (showParameters ? value : QStringLiteral("XXXXXXXX")) +
             QStringLiteral(" > ");
  }
  for (int i = 0; i < options.size(); ++i) {
    QString value = options[i];
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    fields.insert(QStringLiteral("option%1").arg(i + 1), value);
    // Option values are traced even when showParameters is false, so a value to be kept out of the
    // log belongs among the parameters.
    trace += QStringLiteral("option%1=").arg(i + 1) + value + QStringLiteral(" > ");
  }
  // "init" falls back to the default version like any other name, so a default of 1 adds this
  // field to every request that is not a login.
  if (!loginRequest && GetCommandVersion(QStringLiteral("init")) == 1) {
    fields.insert(QStringLiteral("init"), QString::number(init));
    trace += QStringLiteral("init=") + QString::number(init);
  }
  ServerTrace(trace);
  if (m_stop) return 6;

  auto net = std::make_unique<C_KWNet>();
  AddRunningNet(net.get());
  net->SetReceiver(m_receiver);
  net->m_progress = !downloadPath.isEmpty() || !uploadPath.isEmpty();
  net->SetSecretReply(m_secretReply);
  // The trace above has masked these values already; the net writes log lines of its own and needs
  // the field names to hide them there too.
  if (!showParameters) {
    QStringList hidden;
    for (int i = 1; i < command.size(); ++i) hidden << QStringLiteral("param%1").arg(i);
    net->SetSecretFields(hidden);
  }
  if (command[0] == QLatin1String("GET")) {
    net->m_lowSpeedTime = 120;
    net->m_expectedSize = m_expectedSize;
  }
  // Checked again now that the net is listed: a Stop between the check above and the listing set
  // m_stop but could not find this net.
  if (m_stop) {
    RemoveRunningNet(net.get());
    return 6;
  }
  // One attempt, used for the first send and again after a new login, so both judge the reply in
  // the same way.
  auto send = [&] {
    int r = SendOnce(*net, requestId, target, files.isEmpty() ? nullptr : &files, fields, downloadPath, reply,
                     loginRequest);
    if (!downloadPath.isEmpty() && r != 9) {
      // Read as the transport wrote it, never reopened by its name.
      QByteArray line;
      if (!net->DownloadFirstLine(line)) {
        r = 9;
      } else {
        reply = QString::fromLatin1(line);
        // Drops a four-character mark that starts with "KW", so that "KW01ERROR:..." becomes
        // "ERROR:..." and is recognised as an error line.
        if (reply.startsWith(QLatin1String("KW")) && reply.size() >= 4) reply.remove(0, 4);
      }
    }
    if (r == 0) r = IsResultError(reply);
    return r;
  };
  int result = send();
  // Tested before the lost-session case, because 45 would otherwise make a login request start
  // another login.
  if (result == 45 && loginRequest) {
    result = 17;
  } else if (IsSessionLost(result) && !t_inLogin) {
    result = SessionLost(*net, QStringLiteral("C_KWVault::Req_Http() Retry - ") + trace);
    if (result == 0) result = send();
  }
  // After a failure the file may hold an error reply or part of the data, so it is removed rather
  // than left to pass for a finished download.
  if (result != 0 && !downloadPath.isEmpty()) {
    KWLog(5, 1, 0, QStringLiteral(" NV > C_KWVault::Req_Http DelFile : ") + downloadPath);
    DelFile(downloadPath);
  }
  RemoveRunningNet(net.get());
  return result;
}

int C_KWServer::Post(const QString& text, const QString& trace, QString& reply, bool loginRequest,
                     bool secretReply) {
  QByteArray bytes;
  const int result = Post(text, trace, bytes, loginRequest, secretReply);
  reply = C_KWNet::ReplyText(bytes);
  return result;
}

int C_KWServer::Post(const QString& text, const QString& trace, QByteArray& reply, bool loginRequest,
                     bool secretReply) {
  Fields fields;
  // Here this field holds the whole request text, while Req_Http puts its version tag there.
  fields.insert(QStringLiteral("TORVEX"), text);
  ServerTrace(trace);
  // RequestFLU takes this from the member, not from a parameter, so it is set just for the call
  // and cleared afterwards; otherwise later replies would be logged by length only.
  m_secretReply = secretReply;
  const int result = RequestFLU(0, nullptr, fields, reply, loginRequest);
  m_secretReply = false;
  return result;
}
