// Login and session: the login exchanges, the stored login record, the record
// of login errors, the file key and the service's clock.
#include <QThread>
#include <atomic>
#include <memory>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWCommandSynchrone.h"
#include "agent/commands/C_KWNet.h"
#include "agent/commands/C_KWServer.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/I_KWClientFactory.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWDateTime.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"
#include "agent/records/FluRequest.h"
#include "platform/SystemInfo.h"

void ServerTrace(const QString& text);
// Set for as long as the current thread is inside Login(). Being thread-local, it marks only the
// requests which that thread sends, not those of other threads.
extern thread_local bool t_inLogin;

namespace {

// Held through a whole login, network exchanges included. The stored record and the file key have
// separate locks, so reading them does not wait for a slow login.
std::mutex g_loginMutex;
// The stored record is replaced by a login while other threads may read it:
// a small lock of its own keeps each read whole.
std::mutex g_storedMutex;
// Null until a full login (hook, SSO or normal) has returned 0, and again after ResetLoginState().
// A login by ticket alone leaves it as it was.
std::unique_ptr<C_KWDataLoginInfo> g_storedLogin;
// While set, Login() skips its final clearing of the session ticket after a failure. A successful
// login clears the flag.
std::atomic<bool> g_keepTicket{false};
std::atomic<bool> g_autoLogin{false};
// Not owned: nothing here deletes the hook, so it must stay alive as long as it is registered.
std::atomic<I_KWLoginHook*> g_loginHook{nullptr};
std::mutex g_keyMutex;
// Meaningful only while g_keyHeld is true. The key, that flag and the attempt counter are all
// guarded by g_keyMutex.
uint8_t g_fileKey[16] = {};
bool g_keyHeld = false;
int g_keyAttempts = 0;

void SetOnline5() {
  if (I_KWAppCenter* centre = GetAppCenter())
    if (ConnectionState* state = centre->GetConnectionState()) state->SetOnlineState(5);
}

// Without an application centre or a command switch the command is dropped silently, and the
// caller is not told.
void SendThroughSwitch(C_KWCommand& command) {
  I_KWAppCenter* centre = GetAppCenter();
  if (C_KWCommandSwitch* commandSwitch = centre ? centre->GetCommandSwitch() : nullptr)
    commandSwitch->Send(&command);
}

QString BackupName(const C_KWDataLoginInfo* record) {
  const C_KWDataBackupInfo* backup = record ? record->GetBackupInfo() : nullptr;
  return backup ? backup->GetName() : QString();
}

// Exactly one META block whose values the caller reads, else the error line.
const C_KWFLU* OneMeta(const FluReply& reply, const QString& errorLine) {
  // No block and several blocks are refused alike. The returned pointer comes from the reply's own
  // list, so callers read it while their FluReply still exists.
  if (reply.GetMeta().size() != 1) {
    KWLogError(errorLine);
    return nullptr;
  }
  return reply.GetMeta().first();
}

}  // namespace

// The ticket itself is kept by C_KWNet; these three only forward to it.
void C_KWServer::SetSessionTicket(const QString& ticket) { C_KWNet::SetSessionTicket(ticket); }
QByteArray C_KWServer::GetSessionTicket() { return C_KWNet::GetSessionTicket(); }
bool C_KWServer::HasSessionTicket() { return C_KWNet::HasSessionTicket(); }
void C_KWServer::SetLoginHook(I_KWLoginHook* hook) { g_loginHook = hook; }
void C_KWServer::SetAutoLogin(bool on) { g_autoLogin = on; }
bool C_KWServer::GetAutoLogin() { return g_autoLogin; }

C_KWDataLoginInfo* C_KWServer::CopyStoredLogin() {
  std::lock_guard<std::mutex> lock(g_storedMutex);
  return g_storedLogin ? new C_KWDataLoginInfo(*g_storedLogin) : nullptr;
}

// `key` must have room for 16 bytes. It is left untouched when the answer is false.
bool C_KWServer::GetFileKey(uint8_t key[16]) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  if (!g_keyHeld) return false;
  std::copy(g_fileKey, g_fileKey + 16, key);
  return true;
}

// The two locks are taken one after the other, never nested, so no lock order has to be kept. The
// session ticket and the login hook stay as they are.
void C_KWServer::ResetLoginState() {
  {
    std::lock_guard<std::mutex> lock(g_storedMutex);
    g_storedLogin.reset();
  }
  {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    std::fill(g_fileKey, g_fileKey + 16, 0);
    g_keyHeld = false;
    g_keyAttempts = 0;
  }
  g_keepTicket = false;
  g_autoLogin = false;
}

bool KeepTicketFlag() { return g_keepTicket; }
void SetKeepTicketFlag(bool on) { g_keepTicket = on; }
// Hands out the mutex that Login() takes. It is not recursive, so a thread holding it must not
// call Login().
std::mutex& LoginMutex() { return g_loginMutex; }
bool HasStoredLogin() {
  std::lock_guard<std::mutex> lock(g_storedMutex);
  return g_storedLogin != nullptr;
}

// A null argument means logging in again with the stored record, and gives 21 when there is none.
// The ways in are tried in this order: the auto-login ticket, then the hook if one is registered,
// else SSO if the record names a mode, else the normal login.
int C_KWServer::Login(const C_KWDataLoginInfo* given) {
  if (!g_loginMutex.try_lock()) {
    // Another thread is logging in: its session serves this request too.
    while (!g_loginMutex.try_lock()) QThread::msleep(50);
    // Only a thread that had to wait gets here. If the other login left no ticket, this thread
    // goes on, now holding the mutex, and makes its own attempt.
    if (HasSessionTicket()) {
      g_loginMutex.unlock();
      return 0;
    }
  }
  std::unique_ptr<C_KWDataLoginInfo> stored(given ? nullptr : CopyStoredLogin());
  const C_KWDataLoginInfo* used = given ? given : stored.get();
  if (!used) {
    g_loginMutex.unlock();
    return 21;
  }
  // The auto-login ticket is renewed into the record that the store keeps.
  C_KWDataLoginInfo record(*used);
  // The destructor clears the flag on every way out. The mutex has no such guard, so each return
  // below must unlock it first.
  struct InLogin {
    InLogin() { t_inLogin = true; }
    ~InLogin() { t_inLogin = false; }
  } inLogin;
  // Success here skips the error record and the replacement of the stored login. A refused ticket
  // is not final: control falls through to a full login.
  if (g_autoLogin && !record.GetAutoTicket().isEmpty() && Req_AUTO_LOGIN(record.GetAutoTicket()) == 0) {
    g_keepTicket = false;
    g_loginMutex.unlock();
    return 0;
  }
  int result;
  // The pointer is read once, so the test and the call use the same hook even if SetLoginHook()
  // changes it in between.
  if (I_KWLoginHook* hook = g_loginHook) {
    const FluReply* reply = nullptr;
    result = hook->Login(&record, reply);
    QString session;
    if (result == 0 && reply && reply->GetMeta().size() == 1)
      session = reply->GetMeta().first()->GetValue(QStringLiteral("session"));
    if (!session.isEmpty()) {
      g_keepTicket = false;
      SetSessionTicket(session);
    } else {
      SetSessionTicket(QString());
    }
  } else if (!record.GetSsoMode().isEmpty()) {
    result = Req_LOGIN_BY_SSO(&record);
  } else {
    result = Req_NORMAL_LOGIN(&record);
  }
  // A ticket can only be asked for once a login has succeeded. If the request fails, the record
  // keeps its previous ticket and the login still counts as successful.
  if (g_autoLogin && result == 0) {
    QString ticket;
    if (Req_GET_AUTOLOGIN_TICKET(ticket) == 0) record.SetAutoTicket(ticket);
  }
  TestBadLogin(result, true);
  if (result == 0) {
    g_keepTicket = false;
    // The copy is built before the lock is taken, so readers wait only for the pointer to be
    // exchanged.
    auto copy = std::make_unique<C_KWDataLoginInfo>(record);
    std::lock_guard<std::mutex> lock(g_storedMutex);
    g_storedLogin = std::move(copy);
  } else if (!g_keepTicket) {
    SetSessionTicket(QString());
  }
  g_loginMutex.unlock();
  return result;
}

int C_KWServer::Req_NORMAL_LOGIN(const C_KWDataLoginInfo* record) {
  if (!record) {
    SetSessionTicket(QString());
    return 21;
  }
  const QString prefix = QStringLiteral("C_KWServer::Req_NORMAL_LOGIN() > ");
  // Version 3 selects the older numbered command; any other version sends a FLU document and takes
  // the session from its META block.
  if (GetCommandVersion(QStringLiteral("LOGIN")) != 3) {
    FluRequest request;
    request.SetCommand(QStringLiteral("LOGIN"));
    request.AddParameter(QStringLiteral("user"), record->GetLogin());
    request.AddParameter(QStringLiteral("password"), record->GetPassword());
    const QString backup = BackupName(record);
    request.AddOption(QStringLiteral("backup_name"), backup);
    // The trace is built separately from the request text so that the password never reaches it.
    QString trace = prefix + QStringLiteral("user=") + record->GetLogin() + QStringLiteral(" password=**** ");
    if (!backup.isEmpty()) trace += QStringLiteral("backup_name=") + backup;
    QString reply;
    const int result = Post(request.GetFLUString(), trace, reply, true, true);
    if (result != 0) return result;
    if (reply.isEmpty()) {
      SetOnline5();
      return 3;
    }
    FluReply document;
    // The service's own result is read only after the text has parsed, so a parse error takes
    // precedence.
    int r = document.Parse(reply);
    if (r == 0) r = document.GetResult();
    if (r != 0) return r;
    const C_KWFLU* meta = OneMeta(document, prefix + QStringLiteral("not 1 META"));
    if (!meta) {
      SetSessionTicket(QString());
      return 1;
    }
    const QString session = meta->GetValue(QStringLiteral("session"));
    if (!session.isEmpty()) SetSessionTicket(session);
    return 0;
  }
  // The numbered form sends both values by position, so neither may be empty. The check answers 21
  // without sending anything.
  if (record->GetLogin().isEmpty() || record->GetPassword().isEmpty()) {
    SetSessionTicket(QString());
    return 21;
  }
  const QStringList command{QStringLiteral("LOGIN"), record->GetLogin(), record->GetPassword()};
  QString reply;
  int result;
  int count = 0;
  // Req_Http() has no parameter for a secret reply, so this member carries the wish. It has to be
  // cleared after the loop, or it would still be set for later requests.
  m_secretReply = true;
  do {
    result = Req_Http(0, command, QString(), QString(), reply, 0, false, true);
  } while (WaitBeforeRetry(result, 1, count));
  m_secretReply = false;
  if (result != 0) return result;
  if (reply.isEmpty()) {
    SetOnline5();
    return 3;
  }
  // Only the first character counts: "0" gives 17, "1" gives 0, anything else gives 1.
  // TestBadLogin() lists 17, so Login() then announces the refusal.
  if (reply[0] == QLatin1Char('0')) return 17;
  return reply[0] == QLatin1Char('1') ? 0 : 1;
}

int C_KWServer::Req_LOGIN_BY_SSO(const C_KWDataLoginInfo* record) {
  if (!record) {
    SetSessionTicket(QString());
    return 21;
  }
  const QString prefix = QStringLiteral("C_KWServer::Req_LOGIN_BY_SSO() > ");
  FluRequest request;
  request.SetCommand(QStringLiteral("LOGIN_BY_SSO"));
  request.AddParameter(QStringLiteral("sso_mode"), record->GetSsoMode());
  request.AddOption(QStringLiteral("login"), record->GetLogin());
  request.AddOption(QStringLiteral("password"), record->GetPassword());
  request.AddOption(QStringLiteral("domain"), record->GetDomain());
  const QString backup = BackupName(record);
  request.AddOption(QStringLiteral("backup_name"), backup);
  QString trace = prefix + QStringLiteral("login=") + record->GetLogin() + QStringLiteral(" password=**** sso_mode=") +
                  record->GetSsoMode();
  if (!record->GetDomain().isEmpty()) trace += QStringLiteral("domain=") + record->GetDomain();
  if (!backup.isEmpty()) trace += QStringLiteral(" backup_name=") + backup;
  const QString text = request.GetFLUString();
  int result = 0;
  std::unique_ptr<FluReply> document;
  // Only 177 is repeated, whether it comes from the transport or from the reply. The pauses are
  // 500, 1000 and 1500 ms, so four posts wait 3 seconds in total. The load command goes out once,
  // before the second post. A fourth 177 is returned as the failure.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) QThread::msleep(static_cast<unsigned long>(attempt) * 500);
    if (attempt == 1) {
      C_KWCommand load(CMD_SERVER_LOAD);
      load.AddShort(8);
      SendThroughSwitch(load);
    }
    QString reply;
    result = Post(text, trace, reply, false, true);
    if (result == 0) {
      // A new document for each attempt keeps nothing of an earlier reply. It is declared outside
      // the loop because the META block is read after it.
      document = std::make_unique<FluReply>();
      result = document->Parse(reply);
      if (result == 0) result = document->GetResult();
    }
    if (result != 177) break;
  }
  if (result != 0) {
    SetSessionTicket(QString());
    return result;
  }
  const C_KWFLU* meta = OneMeta(*document, prefix + QStringLiteral("not 1 META"));
  if (!meta) {
    SetSessionTicket(QString());
    return 1;
  }
  SetSessionTicket(meta->GetValue(QStringLiteral("session")));
  return 0;
}

int C_KWServer::Req_AUTO_LOGIN(const QString& ticket) {
  const QString prefix = QStringLiteral("C_KWServer::Req_AUTO_LOGIN() > ");
  FluRequest request;
  request.SetCommand(QStringLiteral("AUTOCONNECT"));
  request.AddParameter(QStringLiteral("hash"), ticket);
  // The trace shows the request's shape; the ticket it carries stays out of the log.
  FluRequest shown;
  shown.SetCommand(QStringLiteral("AUTOCONNECT"));
  shown.AddParameter(QStringLiteral("hash"), ticket.isEmpty() ? QString() : QStringLiteral("****"));
  QString reply;
  const int result =
      Post(request.GetFLUString(), prefix + shown.GetFLUString() + QStringLiteral("Ticket=****"), reply, false, true);
  // A failed post is always reported as 1, whatever its code was. An error found inside the reply
  // document is returned unchanged further down.
  if (result != 0) {
    KWLogError(prefix + QStringLiteral("Error in RequestFLU"));
    SetSessionTicket(QString());
    return 1;
  }
  FluReply document;
  int r = document.Parse(reply);
  if (r == 0) r = document.GetResult();
  if (r != 0) return r;
  const C_KWFLU* meta = OneMeta(document, prefix + QStringLiteral("not 1 READ"));
  if (!meta) {
    SetSessionTicket(QString());
    return 1;
  }
  SetSessionTicket(meta->GetValue(QStringLiteral("session")));
  return 0;
}

int C_KWServer::Req_GET_AUTOLOGIN_TICKET(QString& ticket) {
  const QString prefix = QStringLiteral("C_KWServer::Req_GET_AUTOLOGIN_TICKET() > ");
  FluRequest request;
  request.SetCommand(QStringLiteral("MKAUTOCONNECT"));
  const QString text = request.GetFLUString();
  QString reply;
  // The request holds no secret and serves as its own trace. The reply carries the ticket and is
  // therefore marked secret.
  if (Post(text, prefix + text, reply, false, true) != 0) {
    KWLogError(prefix + QStringLiteral("Error in RequestFLU"));
    return 1;
  }
  FluReply document;
  int r = document.Parse(reply);
  if (r == 0) r = document.GetResult();
  if (r != 0) return r;
  const C_KWFLU* meta = OneMeta(document, prefix + QStringLiteral("not 1 READ"));
  if (!meta) return 1;
  ticket = meta->GetValue(QStringLiteral("hash"));
  return 0;
}

// Every result is recorded, but only some are announced. For example, 3 is just recorded, 17 is
// announced even without `notify`, and 100 is announced only with `notify` while the online state
// is 1.
void C_KWServer::TestBadLogin(int result, bool notify) {
  I_KWAppCenter* centre = GetAppCenter();
  auto record = [&] {
    if (!centre) return;
    centre->SetSetting(QStringLiteral("LAST_LOGIN_ERROR"), QString::number(result), 0);
    centre->SaveLocalConfig(false);
  };
  // Results below 16 are not announced, with the exception of 1, which goes on to the `notify`
  // test.
  if (result < 16 && result != 1) {
    record();
    return;
  }
  static const int listed[] = {17, 63, 64, 69, 83, 173, 174, 175, 178, 179, 721, 722, 725};
  const bool isListed = std::find(std::begin(listed), std::end(listed), result) != std::end(listed);
  const QString head = QStringLiteral("C_KWServer::TestBadLogin(") + QString::number(result) + QStringLiteral(", ");
  bool send = false;
  if (isListed) {
    KWLogError(head + (notify ? "1" : "0") + QStringLiteral(") > Send CMD_TOOL_START_LOGIN_ERROR"));
    send = true;
  } else if (notify) {
    ConnectionState* state = centre ? centre->GetConnectionState() : nullptr;
    if (state && state->GetOnlineState() == 1) {
      KWLogError(head + QStringLiteral("1) > Send CMD_TOOL_START_LOGIN_ERROR because server is OK"));
      send = true;
    }
  }
  if (send) {
    C_KWCommand error(CMD_TOOL_START_LOGIN_ERROR);
    error.AddUShort(static_cast<uint16_t>(result));
    SendThroughSwitch(error);
    // Set before record() runs, so that the configuration save there comes after both settings.
    if (centre) centre->SetSetting(QStringLiteral("START_LOGIN_ERROR"), QStringLiteral("1"), 0);
  }
  record();
}

int C_KWServer::Req_GETCRYPTKEY(int cryptType) {
  {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    // A key is held: nothing to ask. The attempts are used up: no key, and
    // an upload must not run with an empty one.
    if (g_keyHeld) return 0;
    if (g_keyAttempts >= 5) return 62;
    if (cryptType == 0) return 21;
    // Counted before the request is sent, so failed posts and malformed replies use up attempts
    // too. After five without a key, later calls return 62 without asking.
    ++g_keyAttempts;
  }
  C_KWFLU request;
  request.SetCommand(QStringLiteral("GETCRYPTKEY"));
  request.AddValue(QStringLiteral("crypt"), CryptTypeName(cryptType));
  const QString text = request.GetFLUString();
  QString reply;
  const int result = Post(text, QStringLiteral("C_KWVault::Req_GETCRYPTKEY() > ") + text, reply, false, true);
  if (result != 0) return result;
  TrimLineEnds(reply);
  // The key arrives as 32 hexadecimal digits, read as two halves of 16 because each half fits one
  // 64-bit number.
  if (reply.size() != 32) return 62;
  uint8_t key[16];
  for (int half = 0; half < 2; ++half) {
    bool ok = false;
    const uint64_t value = reply.mid(half * 16, 16).toULongLong(&ok, 16);
    // Only hexadecimal digits: no sign, prefix or blank that the reader would let pass.
    for (QChar c : reply.mid(half * 16, 16))
      ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!ok) return 62;
    // The highest byte comes first: a half of "0123456789ABCDEF" gives 0x01 for i = 0 (shift 56)
    // and 0xEF for i = 7 (shift 0).
    for (int i = 0; i < 8; ++i) key[half * 8 + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  }
  // The shared key is written only after both halves have passed, so a bad second half cannot
  // leave a mixed key behind.
  std::lock_guard<std::mutex> lock(g_keyMutex);
  std::copy(key, key + 16, g_fileKey);
  g_keyHeld = true;
  g_keyAttempts = 5;
  return 0;
}

void C_KWServer::SetServerTime(const QString& text) {
  const QDateTime server = ParseDateTime(text);
  I_KWAppCenter* centre = GetAppCenter();
  if (!centre) return;
  // Two references are stored: the distance to the local clock, and the server time less the tick
  // count in seconds. With the server 30 seconds ahead, at epoch second 1000000 and a tick count
  // of 5000000, they are 30 and 995000.
  const int64_t delta = QDateTime::currentDateTime().secsTo(server);
  const uint32_t tick = static_cast<uint32_t>(server.toSecsSinceEpoch()) - plat::SystemInfo::TickCount() / 1000;
  centre->SetSetting(QStringLiteral("delta_server_time"), QString::number(delta), 3);
  centre->SetSetting(QStringLiteral("delta_server_tick"), QString::number(tick), 3);
}

QDateTime C_KWServer::GetServerTime() {
  I_KWAppCenter* centre = GetAppCenter();
  const QString deltaText = centre ? centre->GetSetting(QStringLiteral("delta_server_time")) : QString();
  // A missing or non-numeric setting counts as no difference, so the local clock is used as it is.
  QDateTime t = QDateTime::currentDateTime().addSecs(IsInteger(deltaText) ? StringToInt64(deltaText) : 0);
  const QString tickText = centre ? centre->GetSetting(QStringLiteral("delta_server_tick")) : QString();
  const int32_t tick = static_cast<int32_t>(static_cast<uint32_t>(StringToInt64(tickText)));
  // Compares the clock-based estimate with the tick-based one. With 995000 stored, a tick count of
  // 8600000 and an estimate of 1003600, the drift is 0; moving the local clock two hours ahead
  // makes it 7200 and leads to a question to the service.
  const int32_t drift = static_cast<int32_t>(static_cast<uint32_t>(t.toSecsSinceEpoch()) - static_cast<uint32_t>(tick) -
                                             plat::SystemInfo::TickCount() / 1000);
  if (drift > 4000 || drift < -4000) {
    C_KWCommandSynchrone synchronous;
    C_KWCommand ask(CMD_SERVER_TIME_REQUEST);
    std::unique_ptr<C_KWCommand> answer;
    if (synchronous.Send(&ask, CMD_SERVER_TIME_ANSWER, answer, 180000) && answer) {
      // Starts as 1 so that an answer without a readable status is not taken for success. If the
      // request fails or its date is invalid, the local estimate is returned.
      uint16_t status = 1;
      QString text;
      if (answer->GetUShort(0, status) && status == 0 && answer->GetString(1, text)) {
        const QDateTime read = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (read.isValid()) t = read;
      }
    }
  }
  return t;
}
