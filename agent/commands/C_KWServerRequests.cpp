// Account, configuration, key/value, load and backup-point requests: each
// builds one document, posts it and reads its reply.
#include <QDateTime>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWNet.h"
#include "agent/commands/C_KWServer.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/MachineIdentity.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"
#include "agent/records/FluRequest.h"

bool HasStoredLogin();
void SetKeepTicketFlag(bool on);
std::mutex& LoginMutex();

namespace {

// Stands in for passwords in the text that goes to the log; the request that is posted carries the
// real ones.
const QString kMasked = QStringLiteral("****");

// Called when a post succeeded but its reply is empty; the callers then return 3. Without an app
// centre or a connection state it does nothing.
void SetOnline5() {
  if (I_KWAppCenter* centre = GetAppCenter())
    if (ConnectionState* state = centre->GetConnectionState()) state->SetOnlineState(5);
}

// The reply-document rule: 0, the parse failure (14) or the document's result.
int ReadDocument(const QString& reply, FluReply& document) {
  // The result is asked for only once the parse has succeeded, so a parse failure takes precedence
  // over whatever the document says.
  const int parsed = document.Parse(reply);
  return parsed != 0 ? parsed : document.GetResult();
}

// True when no byte has its top bit set, so an empty run counts as ASCII. The three loops share
// one index: for 75 bytes the first takes 64, the second 8 and the last the remaining 3.
bool IsAscii(const char* p, qsizetype n) {
  qsizetype i = 0;
  // A long run is looked at 64 bytes at a time without a branch per word.
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    // The loads are the unaligned kind because p may point anywhere inside a buffer, for example
    // at the first byte not yet checked.
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    // The mask gathers the top bit of each of the 16 bytes. After the ORs such a bit is set if any
    // of the four blocks had it there, so one test covers 64 bytes.
    if (_mm_movemask_epi8(any) != 0) return false;
  }
#else
  for (; i + 64 <= n; i += 64) {
    uint64_t words[8];
    // Copied rather than read through a cast pointer, since p need not be aligned for a 64-bit
    // word. Byte order does not matter, as the mask tests the same bit in each byte.
    std::memcpy(words, p + i, sizeof words);
    uint64_t any = 0;
    for (uint64_t word : words) any |= word;
    if (any & 0x8080808080808080ULL) return false;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}

// The same for the transport's bytes, READ blocks handed to `take`. ASCII bytes
// are their own UTF-8 text; any other reply goes through its text, whose UTF-8
// form the lengths count.
int ReadDocument(const QByteArray& reply, FluReply& document, const FluReply::ReadTaker& take) {
  // Blocks reach `take` while the parse is still running, before the result is known, so a caller
  // has to discard what it collected when this returns non-zero.
  const int parsed = IsAscii(reply.constData(), reply.size())
                         ? document.ParseUtf8(reply, take)
                         : document.ParseUtf8(C_KWNet::ReplyText(reply).toUtf8(), take);
  return parsed != 0 ? parsed : document.GetResult();
}

// Gives null both for no META block and for several. The pointer comes out of the document's own
// list, so the document has to outlive its use.
const C_KWFLU* OneMeta(const FluReply& document, const QString& errorLine) {
  if (document.GetMeta().size() != 1) {
    KWLogError(errorLine);
    return nullptr;
  }
  return document.GetMeta().first();
}

int64_t Number(const C_KWFLU* block, const char* key) {
  return StringToInt64(block->GetValue(QString::fromLatin1(key)));
}

bool Flag(const C_KWFLU* block, const char* key) { return StringToBool(block->GetValue(QString::fromLatin1(key))); }

// The stored setting wins; the volume serial is used when there is no app centre or the setting is
// empty.
QString MachineUniqueId() {
  I_KWAppCenter* centre = GetAppCenter();
  const QString stored = centre ? centre->GetSetting(QStringLiteral("MachineUniqueID")) : QString();
  return stored.isEmpty() ? CachedVolumeSerial() : stored;
}

}  // namespace

// ---------------------------------------------------------------- account and configuration

int C_KWServer::Req_REMOVE_AUTO_LOGIN() {
  FluRequest request;
  request.SetCommand(QStringLiteral("RMAUTOCONNECT"));
  const QString text = request.GetFLUString();
  QString reply;
  // The reply text is not looked at: success here is just what Post reports.
  const int result = Post(text, QStringLiteral("C_KWServer::Req_REMOVE_AUTO_LOGIN() > ") + text, reply);
  if (result != 0) KWLogError(QStringLiteral("C_KWServer::Req_REMOVE_AUTO_LOGIN() > Error in RequestFLU"));
  return result;
}

int C_KWServer::Req_GETSERVERTIMESTAMP(uint32_t& seconds) {
  C_KWFLU request;
  request.SetCommand(QStringLiteral("GETTIMESTAMP"));
  const QString text = request.GetFLUString();
  QString reply;
  const int result = Post(text, QStringLiteral("C_KWVault::Req_GETSERVERTIMESTAMP > ") + text, reply);
  if (result != 0) return result;
  // Line ends have to go before the conversion, which accepts the reply only if the whole text is
  // a number.
  TrimLineEnds(reply);
  bool ok = false;
  const qulonglong value = reply.toULongLong(&ok, 10);
  // Qt's conversion would accept a leading plus sign, so it is excluded separately. A reply such
  // as "+12", an empty one or plain words makes the local clock the source instead, and the caller
  // still gets 0.
  seconds = ok && !reply.startsWith(QLatin1Char('+')) ? static_cast<uint32_t>(value)
                                                      : static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
  // The seconds are turned into local time text, the same layout that GETTIMESTAMP stores.
  SetServerTime(QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
  return 0;
}

int C_KWServer::GETTIMESTAMP(QString& out) {
  C_KWFLU request;
  request.SetCommand(QStringLiteral("GETTIMESTAMP"));
  const int version = GetCommandVersion(QStringLiteral("GETTIMESTAMP"));
  // The version decides both the request and the shape of the reply: up to 6 it is read as seconds
  // since the epoch, above 6 as date text. The test further down has to keep the same boundary.
  if (version > 6) request.AddValue(QStringLiteral("time_difference"), QStringLiteral("2"));
  const QString text = request.GetFLUString();
  QString reply;
  const int result = Post(text, QStringLiteral("C_KWVault:: GETTIMESTAMP() > ") + text, reply);
  // Line ends and leading control characters are stripped because the date is taken from the first
  // 19 characters, and one stray character in front would shift it. On a failed post `out` keeps
  // its old value.
  TrimLineEnds(reply);
  while (!reply.isEmpty() && reply[0].unicode() < 0x20) reply.remove(0, 1);
  if (result != 0) return result;
  const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
  if (version <= 6) {
    out = QDateTime::fromSecsSinceEpoch(StringToInt64(reply)).toString(format);
  } else {
    // The format is exactly 19 characters long, as in "2024-01-31 08:05:09", so anything the reply
    // has after the seconds is ignored. Text that is no valid date gives an empty string, which is
    // also what the server time is then set to.
    const QDateTime read = QDateTime::fromString(reply.left(19), format);
    out = read.isValid() ? read.toString(format) : QString();
  }
  SetServerTime(out);
  return 0;
}

int C_KWServer::Req_CHANGEPASSWORD(const QString& oldPassword, const QString& newPassword) {
  const QString prefix = QStringLiteral("C_KWServer::Req_CHANGEPASSWORD() > ");
  // Two documents are built side by side: one is posted, the other only supplies the log text, so
  // the passwords never enter the log line.
  FluRequest request, shown;
  for (FluRequest* r : {&request, &shown}) r->SetCommand(QStringLiteral("CHUSERINFO"));
  request.AddOption(QStringLiteral("old_password"), oldPassword);
  request.AddOption(QStringLiteral("password"), newPassword);
  // An empty password is shown as empty and not masked, so the log still tells whether one was
  // given.
  shown.AddOption(QStringLiteral("old_password"), oldPassword.isEmpty() ? QString() : kMasked);
  shown.AddOption(QStringLiteral("password"), newPassword.isEmpty() ? QString() : kMasked);
  QString reply;
  const int result = Post(request.GetFLUString(), prefix + QStringLiteral("CHUSERINFO") + shown.GetFLUString(), reply);
  if (result != 0) return result;
  FluReply document;
  if (const int r = ReadDocument(reply, document)) return r;
  const C_KWFLU* meta = OneMeta(document, prefix + QStringLiteral("not 1 META"));
  if (!meta) return 1;
  // A reply that parses and reports success is not enough: unless its META block says updated is
  // "1", the change counts as refused and 57 is returned.
  return meta->GetValue(QStringLiteral("updated")) == QLatin1String("1") ? 0 : 57;
}

// Finds the first '#'-separated piece called `name` and collects every second '|' part of its
// value. With "keys=1|a|1|b#values=1|x" and the name "keys", the parts are 1, a, 1, b and `out`
// becomes a, b. The list is cleared first, so it is empty when false is returned.
bool C_KWServer::ExtractDonutValues(const QString& reply, const QString& name, QStringList& out) {
  out.clear();
  if (reply.isEmpty() || name.isEmpty()) return false;
  for (const QString& piece : reply.split(QLatin1Char('#'))) {
    // Only the first '=' separates name from value, so a value may contain more of them. A piece
    // with no '=' is all name: it can match, and then gives true with an empty list.
    const int eq = piece.indexOf(QLatin1Char('='));
    if ((eq < 0 ? piece : piece.left(eq)) != name) continue;
    const QStringList parts = (eq < 0 ? QString() : piece.mid(eq + 1)).split(QLatin1Char('|'));
    // Starts at 1 and steps by 2 because the values sit at the odd positions; the part before each
    // one is skipped.
    for (int i = 1; i < parts.size(); i += 2) out.append(parts[i]);
    return true;
  }
  return false;
}

bool C_KWServer::ExtractDonutErrorCodes(const QString& reply, QList<int>& out) {
  QStringList pieces;
  const bool found = ExtractDonutValues(reply, QStringLiteral("ERROR_CODE"), pieces);
  out.clear();
  // Only the exact text "0" is success; any other code is flattened to 1, so "ERROR_CODE=1|0|1|7"
  // yields 0 and 1.
  for (const QString& piece : pieces) out.append(piece == QLatin1String("0") ? 0 : 1);
  return found;
}

// `keys` works both ways: it is sent with the request and then replaced by the keys found in the
// reply. When the post fails or the reply is empty, the three lists are left as they were.
int C_KWServer::GetDonut(QStringList& keys, QStringList& values, QList<int>& errors) {
  C_KWFLU request;
  request.SetCommand(QStringLiteral("GETDONUT"));
  request.AddValues(QStringLiteral("keys"), keys);
  const QString text = request.GetFLUString();
  QString reply;
  const int result = Post(text, QStringLiteral("C_KWVault::GetDonut() > ") + text, reply);
  if (result != 0) return result;
  if (reply.isEmpty()) {
    SetOnline5();
    return 3;
  }
  // The three results are kept in variables so that each extraction runs even if an earlier one
  // fails. A missing part is logged and leaves its list empty, yet 0 is returned, so callers
  // cannot assume the lists have equal length.
  const bool a = ExtractDonutValues(reply, QStringLiteral("keys"), keys);
  const bool b = ExtractDonutValues(reply, QStringLiteral("values"), values);
  const bool c = ExtractDonutErrorCodes(reply, errors);
  if (!a || !b || !c) KWLogError(QStringLiteral("C_KWServer::Req_GETDONUT > failed to extract informations from back"));
  return 0;
}

int C_KWServer::SetDonut(QStringList keys, QStringList values) {
  C_KWFLU request;
  request.SetCommand(QStringLiteral("SETDONUT"));
  request.AddValues(QStringLiteral("keys"), keys);
  request.AddValues(QStringLiteral("values"), values);
  const QString text = request.GetFLUString();
  QString reply;
  // The reply is not examined; Post's result is the whole answer.
  return Post(text, QStringLiteral("C_KWVault::SetDonut() > ") + text, reply);
}

// Works in two steps: LSBACKUP fills a new record, in one of two forms depending on the command
// version, then LSUSER supplies the free space. Returns 6 without a stored login and 3 when either
// reply is empty.
int C_KWServer::Req_INFO_BACKUP(C_KWDataBackupInfo*& info) {
  if (!HasStoredLogin()) return 6;
  const QString prefix = QStringLiteral("C_KWVault::Req_INFO_BACKUP() > ");
  QString reply;
  int result;
  // Above version 7 the reply is a structured document with one META block, and any post failure
  // becomes 1. The older form is one flat block, and Post's own code is passed on.
  if (GetCommandVersion(QStringLiteral("LSBACKUP")) > 7) {
    FluRequest request;
    request.SetCommand(QStringLiteral("LSBACKUP"));
    const QString text = request.GetFLUString();
    if (Post(text, prefix + text, reply) != 0) {
      KWLogError(QStringLiteral("C_KWServer::Req_INFO_BACKUP() > Error in RequestFLU"));
      return 1;
    }
    if (reply.isEmpty()) {
      SetOnline5();
      return 3;
    }
    FluReply document;
    if (const int r = ReadDocument(reply, document)) return r;
    const C_KWFLU* meta = OneMeta(document, QStringLiteral("C_KWServer::Req_INFO_BACKUP() > not 1 META"));
    if (!meta) return 1;
    // The record is handed out through `info` here, before the LSUSER step. Nothing below deletes
    // it, so the caller owns it even when a later step returns an error.
    info = new C_KWDataBackupInfo();
    info->ImportFLU(meta);
    result = 0;
  } else {
    C_KWFLU request;
    request.SetCommand(QStringLiteral("LSBACKUP"));
    const QString text = request.GetFLUString();
    result = Post(text, prefix + text, reply);
    if (result != 0) return result;
    if (reply.isEmpty()) {
      SetOnline5();
      return 3;
    }
    info = new C_KWDataBackupInfo();
    C_KWFLU document;
    if (const int r = document.SetFLUString(reply)) return r;
    // Applies the first value stored under a key and does nothing when the key is absent, so the
    // record then keeps the value it was constructed with.
    auto first = [&](const char* key, auto apply) {
      QStringList values;
      document.GetValues(QString::fromLatin1(key), values);
      if (!values.isEmpty()) apply(values.first());
    };
    first("backup_space", [&](const QString& v) { info->SetSpaceUsed(static_cast<uint64_t>(StringToInt64(v))); });
    first("space_max", [&](const QString& v) { info->SetQuota(static_cast<uint64_t>(StringToInt64(v))); });
    first("backup_nb_files", [&](const QString& v) { info->SetFileCount(static_cast<uint32_t>(StringToInt64(v))); });
    first("backup_unlimited", [&](const QString& v) { info->SetUnlimited(StringToBool(v)); });
    first("user_space_free", [&](const QString& v) { info->SetFreeSpace(static_cast<uint64_t>(StringToInt64(v))); });
  }
  if (result != 0 || !info) return result;

  // The free space is worked out from the user's figures, replacing whatever the LSBACKUP reply
  // put into the record.
  FluRequest user;
  user.SetCommand(QStringLiteral("LSUSER"));
  const QString text = user.GetFLUString();
  reply.clear();
  if (Post(text, QStringLiteral("C_KWVault::Req_LSUSER() > ") + text, reply) != 0) {
    KWLogError(QStringLiteral("C_KWServer::Req_INFO_LSUSER > Error in RequestFLU"));
    return 1;
  }
  if (reply.isEmpty()) {
    SetOnline5();
    return 3;
  }
  FluReply document;
  if (const int r = ReadDocument(reply, document)) return r;
  // At least one READ block is needed; if there are more, only the first is used.
  if (document.GetRead().isEmpty()) {
    KWLogError(QStringLiteral("C_KWServer::Req_INFO_LSUSER > not 1 READ"));
    return 1;
  }
  const C_KWFLU* read = document.GetRead().first();
  // For example, a space_max of 1000 with a space_used of 300 sets 700.
  info->SetFreeSpace(static_cast<uint64_t>(Number(read, "space_max") - Number(read, "space_used")));
  return 0;
}

int C_KWServer::Req_GETCONF(QStringList& ids, QStringList& values) {
  if (!HasStoredLogin()) return 6;
  FluRequest request;
  request.SetCommand(QStringLiteral("VIEWCONFIGURATION"));
  const QString text = request.GetFLUString();
  QString reply;
  if (const int result = Post(text, QStringLiteral("C_KWVault::Req_GETCONF() > ") + text, reply)) return result;
  // Cleared only after the post has succeeded: a transport failure leaves the caller's lists
  // alone, while a reply that cannot be read leaves them empty.
  ids.clear();
  values.clear();
  FluReply document;
  if (const int r = ReadDocument(reply, document)) return r;
  const C_KWFLU* meta = OneMeta(document, QStringLiteral("C_KWServer::Req_GETCONF() > not 1 META"));
  if (!meta) return 1;
  // The server names the separator it uses inside multiple values; the loop below rewrites such
  // values to use '|', so callers deal with one separator only.
  const QString separator = meta->GetValue(QStringLiteral("multi_separator"));
  for (const C_KWFLU* entry : document.GetRead()) {
    const QString id = entry->GetValue(QStringLiteral("id_configuration"));
    QString value = entry->GetValue(QStringLiteral("value"));
    if (Flag(entry, "multi")) {
      if (separator.isEmpty()) {
        KWLogError(QStringLiteral("C_KWServer::Req_GETCONF() > conf ") + id +
                   QStringLiteral(" is multi with no separator"));
        // Skipped before either append, because ids and values are parallel lists and must stay
        // the same length.
        continue;
      }
      // Empty parts are kept so that positions survive: with ';' as separator, "a;;b" splits into
      // three parts, the middle one empty. A value already separated by '|' needs no work.
      if (separator != QLatin1String("|")) value = JoinList(value.split(separator, Qt::KeepEmptyParts), '|');
    }
    ids.append(id);
    values.append(value);
  }
  return 0;
}

int C_KWServer::Req_SETCONF(QStringList keys, QStringList values) {
  FluRequest request;
  request.SetCommand(QStringLiteral("SETCONFIGURATION"));
  request.AddParameter(QStringLiteral("keys"), keys);
  request.AddParameter(QStringLiteral("values"), values);
  {
    // Tried without blocking first, only so that a wait can be logged before the blocking lock.
    // The scope ends before the post, so the mutex is not held during network traffic.
    std::unique_lock<std::mutex> lock(LoginMutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
      KWLog(4, 1, 0, QStringLiteral("C_KWServer::Req_SETCONF > m_loginMutex locked, waiting ..."));
      lock.lock();
    }
    std::unique_ptr<C_KWDataLoginInfo> stored(CopyStoredLogin());
    // This points into the copied login, which is freed at the end of this scope, so its name has
    // to be put into the request here.
    const C_KWDataBackupInfo* backup = stored ? stored->GetBackupInfo() : nullptr;
    if (backup && !backup->GetName().isEmpty()) request.AddOption(QStringLiteral("backup_name"), backup->GetName());
  }
  const QString text = request.GetFLUString();
  QString reply;
  if (const int result = Post(text, QStringLiteral("C_KWVault::Req_SETCONF() > ") + text, reply, false, true))
    return result;
  FluReply document;
  if (const int r = ReadDocument(reply, document)) return r;
  const C_KWFLU* meta = OneMeta(document, QStringLiteral("C_KWServer::Req_SETCONF() > not 1 META"));
  if (!meta) return 1;
  // When the reply carries a session it becomes the current ticket and is flagged to be kept. With
  // none, both the ticket and the flag stay untouched.
  const QString session = meta->GetValue(QStringLiteral("session"));
  if (!session.isEmpty()) {
    SetSessionTicket(session);
    SetKeepTicketFlag(true);
  }
  return 0;
}

// `state` changes only when the reply has text that does not start with "ERROR". Callers therefore
// have to give it a value beforehand.
int C_KWServer::Req_GETLOAD(int32_t& state) {
  C_KWFLU request;
  request.SetCommand(QStringLiteral("GETLOAD"));
  const QString text = request.GetFLUString();
  KWLog(4, 1, 0, QStringLiteral("C_KWVault::Req_GETLOAD() > ") + text);
  Fields fields;
  fields.insert(QStringLiteral("TORVEX"), text);
  QString reply;
  const int result = RequestFLU(0, nullptr, fields, reply, false);
  // The text is examined before the result, so an "ERROR" reply returns 1 whatever the transport
  // reported.
  if (!reply.isEmpty()) {
    if (reply.startsWith(QLatin1String("ERROR"))) return 1;
    state = static_cast<int32_t>(StringToInt64(reply));
  }
  return result;
}

// Returns the remembered load while it is fresh and otherwise asks the server, telling the command
// switch before and after. If no request brings a state, the remembered value is returned, or 0
// when there was none.
int C_KWServer::GetLoad() {
  QDateTime when;
  int value = 0;
  const bool known = C_KWNet::GetServerLoad(when, value);
  int32_t state = known ? value : 0;
  int last = 0;
  // Without an app centre or a command switch the notice is dropped silently, and the load is
  // still fetched.
  auto notify = [](int16_t v) {
    I_KWAppCenter* centre = GetAppCenter();
    if (C_KWCommandSwitch* commandSwitch = centre ? centre->GetCommandSwitch() : nullptr) {
      C_KWCommand load(CMD_SERVER_LOAD);
      load.AddShort(v);
      commandSwitch->Send(&load);
    }
  };
  for (int attempts = 0; attempts < 3; ++attempts) {
    // A known reading 10 seconds old ends the loop with no request. One 40 seconds old leads to a
    // request; if that succeeds, `when` is now and the next round stops here. A failure makes
    // `last` non-zero and forces another try, up to three. The absolute value also covers a
    // reading dated ahead of the clock.
    if (known && last == 0 && std::abs(when.secsTo(QDateTime::currentDateTime())) <= 30) break;
    notify(1);
    last = Req_GETLOAD(state);
    KWLog(2, 1, 0, QStringLiteral(" C_KWServer::GetLoad > Refresh Vortan Status : new Vortan state : ") +
                       QString::number(state));
    // The closing notice 2 is held back when the state is 5, leaving the 1 sent before the request
    // as the last one.
    if (state != 5) notify(2);
    when = QDateTime::currentDateTime();
    // Only a successful request is remembered, so a failed one cannot make an old load look fresh
    // to later calls.
    if (last == 0) C_KWNet::SetServerLoad(when, state);
  }
  return state;
}

int C_KWServer::Req_MKBACKUPACCOUNT(const C_KWDataLoginInfo* record) {
  const QString prefix = QStringLiteral("C_KWVault::MKBACKUPACCOUNT() > ");
  if (!record) {
    KWLogError(QStringLiteral("C_KWVault::Req_MKBACKUPACCOUNT() > param is NULL"));
    return 21;
  }
  const C_KWDataBackupInfo* backup = record->GetBackupInfo();
  QString workstation = backup ? backup->GetWorkstationID() : QString();
  // A record with no backup info or an empty workstation ID falls back to this machine's own ID,
  // since the field is sent in either case.
  if (workstation.isEmpty()) workstation = MachineUniqueId();
  C_KWFLU request, shown;
  // Both documents go through the same steps and differ only in the password, so the logged text
  // matches the posted one field for field.
  for (C_KWFLU* r : {&request, &shown}) {
    r->SetCommand(QStringLiteral("CREATE_BACKUP_ACCOUNT"));
    r->AddValue(QStringLiteral("login"), record->GetLogin());
    r->AddValue(QStringLiteral("password"), r == &request ? record->GetPassword() : kMasked);
    r->AddValue(QStringLiteral("backup_name"), backup ? backup->GetName() : QString());
    r->AddValue(QStringLiteral("workstation"), workstation);
  }
  QString reply;
  if (const int result = Post(request.GetFLUString(), prefix + shown.GetFLUString(), reply)) return result;
  // This reply is plain text, not a document: a leading '1' means success, and anything else, an
  // empty reply included, gives 1.
  return reply.startsWith(QLatin1Char('1')) ? 0 : 1;
}

// ---------------------------------------------------------------- backup points

int C_KWServer::Req_LIST_BACKUPS(int32_t& pointQuota, int32_t& pointsUsed, int64_t& spaceQuota,
                                 int64_t& spaceFree, bool& unlimited, QList<C_KWDataBackupInfo*>& points) {
  if (!HasStoredLogin()) return 6;
  // The list is emptied without deleting the records it pointed to, and it is filled only in the
  // last step, so an error after this point leaves it empty.
  points.clear();
  FluRequest request;
  request.SetCommand(QStringLiteral("LSMYBACKUPS"));
  const QString text = request.GetFLUString();
  // The account's figures each point takes, from the one META block.
  struct Figures {
    int32_t pointQuota = 0;
    int32_t pointsUsed = 0;
    int64_t spaceQuota = 0;
    int64_t spaceFree = 0;
    bool unlimited = false;
    explicit Figures(const C_KWFLU* meta)
        : pointQuota(static_cast<int32_t>(Number(meta, "backup_point_quota"))),
          pointsUsed(static_cast<int32_t>(Number(meta, "backup_point_used"))),
          spaceQuota(Number(meta, "user_space_quota")),
          spaceFree(Number(meta, "user_space_free")),
          unlimited(Flag(meta, "backup_unlimited")) {}
  };
  // A long listing: its blocks are read from the transport's bytes while they
  // arrive, never held as text, each READ block made a record as soon as it is
  // whole. What is read so is what reading the whole reply afterwards gives
  // (a block read whole from the bytes so far reads the same from all of
  // them); a reply that is not ASCII, or that arrives again, is read anew.
  struct Reading {
    FluReply document;
    // The records read, owned here until they are handed over.
    QList<C_KWDataBackupInfo*> read;
    // The META block read before the records from `figuresFrom` on, and its
    // figures, which those records took as they were read: the usual reply
    // leads with it, and its points are then never visited a second time.
    const C_KWFLU* meta = nullptr;
    // Figures can only be built from a META block, so this stays empty until one has been read.
    std::optional<Figures> figures;
    // Index of the first record that took the figures while being read. It stays -1 until a META
    // block has been seen, and is used only when `meta` is set.
    qsizetype figuresFrom = -1;
    qsizetype pos = 0;      // the blocks before it are read
    qsizetype checked = 0;  // the bytes before it are ASCII
    qsizetype retryAt = 0;  // a block not yet whole is tried again once the bytes reach this
    // Still read as it arrives: its bytes so far are ASCII and read without fault.
    bool live = true;
    // Frees the records on each early return; after a successful listing they have been swapped
    // out and there is nothing left to free.
    ~Reading() { Drop(); }
    void Drop() {
      qDeleteAll(read);
      read.clear();
    }
  };
  // Held by pointer so that a new attempt can replace the whole state. The two lambdas capture
  // this pointer by reference and therefore see the replacement.
  auto reading = std::make_unique<Reading>();
  // Texts that repeat from one point to the next (session, network) are held once.
  const FluReply::ReadTaker take = [&reading](const C_KWFLU& block) {
    Reading& r = *reading;
    // The record read just before, from which repeated texts can be shared; null for the first
    // one.
    const C_KWDataBackupInfo* like = r.read.isEmpty() ? nullptr : r.read.back();
    if (!r.meta) {
      // Only one META block makes a listing: with another, none of it is used.
      const QList<C_KWFLU*>& metas = r.document.GetMeta();
      if (metas.size() == 1) {
        r.meta = metas.first();
        r.figures.emplace(r.meta);
        // If three records came before the META block this is 3: records 0 to 2 get their figures
        // at the end, while later ones take them as they are read.
        r.figuresFrom = r.read.size();
      }
    }
    auto point = std::make_unique<C_KWDataBackupInfo>();
    if (r.figures)
      point->ImportListedFLU(block, like, static_cast<uint64_t>(r.figures->spaceQuota),
                             static_cast<uint64_t>(r.figures->spaceFree), r.figures->unlimited);
    else
      point->ImportListedFLU(block, like, 0, C_KWDataBackupInfo::kNoFigure, false);  // set once the META is read
    // The unique_ptr gives up the record only after the append, so it is not lost if the append
    // throws.
    r.read.append(point.get());
    point.release();
  };
  // Receives the whole reply so far on each call, not just the new part, which is why offsets into
  // it stay valid from one call to the next. An empty array announces a new attempt.
  m_replyWatcher = [&reading, &take](const QByteArray& bytes) {
    if (bytes.isEmpty()) {
      // A new attempt: what the last one read is dropped.
      if (reading->checked > 0 || !reading->live) reading = std::make_unique<Reading>();
      return;
    }
    Reading& r = *reading;
    if (!r.live) return;
    // Only the bytes that arrived since the last call are tested, so the total cost grows with the
    // reply and not with the number of calls.
    if (!IsAscii(bytes.constData() + r.checked, bytes.size() - r.checked)) {
      // From here on the arriving bytes are ignored, and the complete reply is read in one go
      // after the post.
      r.live = false;
      r.Drop();
      return;
    }
    r.checked = bytes.size();
    // With pos at 1000 and 5000 bytes received, an unfinished block sets retryAt to 1000 + 2 *
    // 4000 = 9000, so nothing is parsed until 9000 bytes are there. The ASCII check above still
    // runs on each call.
    if (bytes.size() < r.retryAt) return;
    // Nothing may leave through the transport's callback: a reading that
    // fails so is given up, and the whole reply read afterwards instead.
    try {
      // Tried again only once as many bytes again have come: a huge block is
      // not read over and over from its start.
      if (r.document.ParseArriving(bytes, r.pos, take, false) == 1)
        r.retryAt = r.pos + 2 * (bytes.size() - r.pos);
    } catch (...) {
      r.live = false;
      r.Drop();
    }
  };
  QByteArray reply;
  const int result = Post(text, QStringLiteral("C_KWServer::Req_LIST_BACKUPS() > ") + text, reply);
  // The watcher refers to locals of this method, so it has to be removed before they go out of
  // scope.
  m_replyWatcher = nullptr;
  if (result) return result;
  int r;
  // Read while it arrived (the rest now), or, when that was given up, anew.
  if (reading->live && reading->checked <= reply.size() &&
      IsAscii(reply.constData() + reading->checked, reply.size() - reading->checked)) {
    // Continues from the first unread block, with the last argument now true because the reply is
    // complete. Records already made are kept and `take` adds the remaining ones.
    const int parsed = reading->document.ParseArriving(reply, reading->pos, take, true);
    r = parsed != 0 ? parsed : reading->document.GetResult();
  } else {
    // Starting from an empty state matters: records or positions from the abandoned reading would
    // otherwise mix with those read now.
    reading = std::make_unique<Reading>();
    r = ReadDocument(reply, reading->document, take);
  }
  // Lets go of the raw bytes early, since a long listing can be large and nothing below reads
  // them.
  reply = QByteArray();
  if (r) return r;
  const FluReply& document = reading->document;
  const C_KWFLU* meta = OneMeta(document, QStringLiteral("C_KWServer::Req_LIST_BACKUPS() > not 1 META"));
  if (!meta) return 1;
  // The one META block now is the one the points read after it took.
  const Figures figures = meta == reading->meta ? *reading->figures : Figures(meta);
  // The output figures are written only from here on, so on any error they keep the caller's
  // values.
  pointsUsed = figures.pointsUsed;
  pointQuota = figures.pointQuota;
  spaceQuota = figures.spaceQuota;
  spaceFree = figures.spaceFree;
  unlimited = figures.unlimited;
  QList<C_KWDataBackupInfo*>& read = reading->read;
  // Counts the leading records that still lack figures. With the META block first it is 0; with
  // the block after the last record, `take` never saw it and the count is the whole list.
  const qsizetype unset = meta == reading->meta ? reading->figuresFrom : read.size();
  for (qsizetype i = 0; i < unset; ++i) {
    read[i]->SetQuota(static_cast<uint64_t>(spaceQuota));
    read[i]->SetFreeSpace(static_cast<uint64_t>(spaceFree));
    read[i]->SetUnlimited(unlimited);
  }
  // `points` is empty at this moment, so the swap hands the records to the caller and leaves
  // nothing for the Reading destructor to delete.
  points.swap(read);
  return 0;
}

// `info` supplies the names for the request and receives the account's figures from the reply. It
// is modified only once a single META block has been found, so a failure leaves it unchanged.
int C_KWServer::Req_ADD_BACKUP(C_KWDataBackupInfo& info) {
  FluRequest request;
  request.SetCommand(QStringLiteral("ADDBACKUP"));
  request.AddParameter(QStringLiteral("backup_name"), info.GetName());
  request.AddParameter(QStringLiteral("workstation_id"), info.GetWorkstationID());
  request.AddParameter(QStringLiteral("workstation_name"), info.GetWorkstationName());
  request.AddOption(QStringLiteral("session_name"), info.GetSessionName());
  request.AddOption(QStringLiteral("network_name"), info.GetNetworkName());
  request.AddOption(QStringLiteral("notification"), QStringLiteral("1"));
  const QString text = request.GetFLUString();
  QString reply;
  if (const int result = Post(text, QStringLiteral("C_KWServer::Req_ADD_BACKUP() > ") + text, reply)) return result;
  FluReply document;
  if (const int r = ReadDocument(reply, document)) return r;
  const C_KWFLU* meta = OneMeta(document, QStringLiteral("C_KWServer::Req_ADD_BACKUP() > not 1 META"));
  if (!meta) return 1;
  info.SetQuota(static_cast<uint64_t>(Number(meta, "user_space_quota")));
  info.SetFreeSpace(static_cast<uint64_t>(Number(meta, "user_space_free")));
  info.SetSpaceUsed(static_cast<uint64_t>(Number(meta, "user_space_used")));
  info.SetFileCount(static_cast<uint32_t>(Number(meta, "nb_files")));
  info.SetDateLastUsed(meta->GetValue(QStringLiteral("date_last_used")));
  info.SetUnlimited(Flag(meta, "backup_unlimited"));
  return 0;
}

int C_KWServer::Req_UPDATE_BACKUP(const QString& currentName, C_KWDataBackupInfo& info) {
  FluRequest request;
  request.SetCommand(QStringLiteral("UPDATEBACKUP"));
  request.AddParameter(QStringLiteral("old_backup_name"), currentName);
  // The new name is sent only when it differs from the current one; otherwise the request updates
  // just the other fields.
  if (info.GetName() != currentName) request.AddOption(QStringLiteral("new_backup_name"), info.GetName());
  request.AddOption(QStringLiteral("workstation_id"), info.GetWorkstationID());
  request.AddOption(QStringLiteral("workstation_name"), info.GetWorkstationName());
  request.AddOption(QStringLiteral("session_name"), info.GetSessionName());
  request.AddOption(QStringLiteral("network_name"), info.GetNetworkName());
  request.AddOption(QStringLiteral("notification"), QStringLiteral("1"));
  const QString text = request.GetFLUString();
  // The request text is already built, so this affects only the caller's record, and it happens
  // whether or not the post succeeds.
  if (info.GetName().isEmpty()) info.SetName(currentName);
  QString reply;
  if (const int result = Post(text, QStringLiteral("C_KWServer::Req_UPDATE_BACKUP() > ") + text, reply))
    return result;
  FluReply document;
  return ReadDocument(reply, document);
}

int C_KWServer::Req_REMOVE_BACKUP(const C_KWDataBackupInfo& info) {
  FluRequest request;
  request.SetCommand(QStringLiteral("REMOVEBACKUP"));
  request.AddParameter(QStringLiteral("backup_name"), info.GetName());
  const QString text = request.GetFLUString();
  QString reply;
  if (const int result = Post(text, QStringLiteral("C_KWServer::Req_REMOVE_BACKUP() > ") + text, reply))
    return result;
  FluReply document;
  // A failed post has already returned its own code; what comes back here is a parse failure or
  // the server's verdict from the document.
  return ReadDocument(reply, document);
}

int C_KWServer::Req_GETBACKUPMODIFIED(QList<int32_t>& values) {
  const QString prefix = QStringLiteral("C_KWServer::Req_GETBACKUPMODIFIED() > ");
  QString reply;
  if (GetCommandVersion(QStringLiteral("ISBACKUPDIRMODIFIED")) > 7) {
    FluRequest request;
    request.SetCommand(QStringLiteral("ISBACKUPDIRMODIFIED"));
    const QString text = request.GetFLUString();
    if (Post(text, prefix + text, reply) != 0) {
      KWLogError(prefix + QStringLiteral("Error in RequestFLU"));
      return 1;
    }
    FluReply document;
    if (const int r = ReadDocument(reply, document)) return r;
    // Above version 7 there is one number per READ block, in the order of the reply.
    for (const C_KWFLU* block : document.GetRead()) values.append(static_cast<int32_t>(Number(block, "init")));
    return 0;
  }
  C_KWFLU request;
  request.SetCommand(QStringLiteral("ISBACKUPDIRMODIFIED"));
  const QString text = request.GetFLUString();
  const int result = Post(text, prefix + text, reply);
  // The older form answers in plain text, examined even when the post reports a failure: "ERROR"
  // at the start gives 1 and leaves the list alone.
  if (!reply.isEmpty()) {
    if (reply.startsWith(QLatin1String("ERROR"))) return 1;
    values.clear();
    // A leading '1' is turned into the single entry 10000; any other text leaves the list empty,
    // so callers of the older form learn only yes or no.
    if (reply[0] == QLatin1Char('1')) values.append(10000);
  }
  return result;
}
