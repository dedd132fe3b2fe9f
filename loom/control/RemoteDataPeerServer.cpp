#include "loom/control/RemoteDataPeerServer.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMetaObject>
#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/jsonette/Jsonette.h"
#include "loom/control/AvailabilityEvents.h"
#include "loom/control/ICommand.h"
#include "loom/control/IControlCore.h"
#include "loom/control/OperateRequest.h"
#include "loom/control/RemoteCommand.h"
#include "loom/control/RemoteCommands.h"
#include "loom/control/RemoteDataPeer.h"
#include "loom/varbank/IDataPeer.h"
#include "platform/Session.h"

namespace {

// The living server; the pump callback reaches it only through this.
std::atomic<RemoteDataPeerServer*> g_server{nullptr};

const QByteArray kInvalidJson = R"({"Return": null, "Details": "Invalid json data."})";
const QByteArray kInvalidLoomApi = R"({"Return": null, "Details": "Invalid LoomApi data."})";

// The process id that opens a handle text ("<pid>.<digits>"), or -1.
qint64 HandlePid(const QString& handle) {
  qsizetype dot = handle.indexOf('.');
  if (dot <= 0) return -1;
  // Plain decimal digits, the form the clients write, are read here; any other
  // text as the number reader reads it.
  if (dot <= 18) {
    qint64 pid = 0;
    qsizetype i = 0;
    for (; i < dot; ++i) {
      const char16_t c = handle.at(i).unicode();
      if (c < u'0' || c > u'9') break;
      pid = pid * 10 + (c - u'0');
    }
    if (i == dot) return pid;
  }
  bool ok = false;
  qint64 pid = QStringView(handle).left(dot).toLongLong(&ok);
  return ok ? pid : -1;
}

// Qt drops a debug line of the default category that is not enabled before any
// handler sees it; the lines of every request and reply are only made for one
// that is.
bool DebugLinesKept() {
  const QLoggingCategory* category = QLoggingCategory::defaultCategory();
  return !category || category->isDebugEnabled();
}

// The reply to a request: one member, "Return". A text, the most frequent
// value, is written here, into the server's reply buffer, whose room serves
// the next reply once the last one is let go, and `written` keeps the text it
// holds; the rest by the JSON writer.
QByteArray ReplyOf(const QVariant& result, QByteArray& buffer, QString& written) {
  static constexpr char kHead[] = "{\"Return\": ";
  constexpr qsizetype kHeadSize = sizeof(kHead) - 1;
  if (result.typeId() == QMetaType::QString) {
    const QString& text = *static_cast<const QString*>(result.constData());
    // The text of the last reply again: a client reads the same value again
    // and again. Only a text whose own data it shares, which `written` keeps
    // from changing (a writer copies data held twice), not one over another's
    // bytes (fromRawData), which may change under it.
    if (!buffer.isEmpty() && text.isSharedWith(written) &&
        text.constData() == written.constData() && text.size() == written.size())
      return buffer;
    if (buffer.capacity() > 65536) buffer = QByteArray();  // a large one is not kept on
    // Written in one go into room for the longest form, then cut to its size.
    buffer.resize(kHeadSize + JsonTextRoom(text.size()) + 1);
    std::memcpy(buffer.data(), kHead, kHeadSize);
    char* end = WriteJsonText(buffer.data() + kHeadSize, text);
    if (!end) {
      const QByteArray utf8 = text.toUtf8();
      buffer.resize(kHeadSize + JsonStringSize(utf8) + 1);
      end = WriteJsonString(buffer.data() + kHeadSize, utf8);
    }
    *end++ = '}';
    buffer.resize(end - buffer.constData());
    written = text;
    return buffer;
  }
  QByteArray reply;
  reply += kHead;
  reply += Jsonette::QVariantToJson(result);
  reply += '}';
  return reply;
}

bool IsHandle(const QVariantHash& data) {
  return data.contains("Handle") && data.value("Handle").typeId() == QMetaType::QString;
}

}  // namespace

RemoteDataPeerServer::RemoteDataPeerServer(IControlCore* core) : m_core(core) {
  m_commands.insert("SetValue", new SetValue);
  m_commands.insert("GetValue", new GetValue);
  m_commands.insert("IncreaseValue", new IncreaseValue);
  m_commands.insert("Subscribe", new Subscribe);
  m_commands.insert("Unsubscribe", new Unsubscribe);
  m_channelName = GetIpcChannelName(m_core->GetChannelId());
  m_events = new AvailabilityEvents(m_channelName);
  g_server.store(this);
  StartNotificationThread();
}

RemoteDataPeerServer::~RemoteDataPeerServer() {
  qDebug() << "RemoteDataPeerServer::~RemoteDataPeerServer LOOM will no longer be available for "
              "IPC communication.";
  m_events->SetUnavailable();
  {
    // A request waiting for the core's thread (which is this one) gives up.
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    m_closing = true;
  }
  m_handOverDone.notify_all();
  // Stopping the pump waits for its thread, and breaks the notifications it
  // has in flight, so the notification thread ends too.
  if (KELIPCPump pump = m_pump.exchange(nullptr)) KELIPCStopMessagePumpInThread(pump);
  StopNotificationThread();
  g_server.store(nullptr);
  // The data peers end with the factory; their subscriptions must not reach
  // the receivers deleted here.
  for (RemoteDataPeer* peer : std::as_const(m_peers)) {
    peer->Retire();
    if (IDataPeer* dataPeer = peer->GetDataPeer()) dataPeer->Unsubscribe(peer);
    delete peer;
  }
  m_peers.clear();
  m_handlePeer = nullptr;
  qDeleteAll(m_commands);
  m_commands.clear();
  delete m_events;
}

QString RemoteDataPeerServer::GetIpcChannelName(int channelId) {
  uint32_t session = 0;
  if (!plat::ProcessSessionId(session)) {
    qCritical() << "RemoteDataPeerServer::GetIpcChannelName Could not get the process session id.";
    session = 4294967295u;
  }
  return QString("KEL_LOOM.%1.%2").arg(channelId).arg(session);
}

bool RemoteDataPeerServer::Start(QString* why, QString* whatToDo) {
  KELIPCPump pump = nullptr;
  QByteArray name = m_channelName.toUtf8();
  if (const int code = KELIPCRunMessagePumpInThread(&pump, name.constData(), IpcCallback, nullptr);
      code != 0) {
    // 183: a live process holds the channel's name (one still ending holds
    // it until its files are closed).
    const QString words =
        code == 183 ? QStringLiteral(
                          "another process of this user holds it (another framework of "
                          "its family in this session, or one still ending)")
                    : QStringLiteral("the message pump could not start (code %1)").arg(code);
    qCritical().noquote() << "RemoteDataPeerServer::Start could not run the IPC channel"
                          << m_channelName << ":" << words;
    if (why) *why = words;
    // The holder is a process of this user, most likely another host of this
    // program: its command line names the family.
    if (whatToDo && code == 183) {
      const passwd* user = ::getpwuid(::geteuid());
      *whatToDo = QStringLiteral("end that process, or wait for it to end, and start again (`pgrep -a -u %1 %2` "
                                 "lists this user's %2 processes with their command lines)")
                      .arg(user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid()),
                           QString::fromLocal8Bit(program_invocation_short_name));
    }
    return false;
  }
  m_pump.store(pump);
  m_events->SetAvailable();
  qDebug() << "RemoteDataPeerServer::RemoteDataPeerServer LOOM is now available for IPC "
              "communication.";
  return true;
}

int RemoteDataPeerServer::IpcCallback(KELIPCPump, int type, const void* data, unsigned int size,
                                      KELIPCMessage message, void*) {
  RemoteDataPeerServer* server = g_server.load();
  if (!server) return -1;
  if (type != 1) return -2;
  QString sender = QString::fromUtf8(KELIPCMessageGetSender(message));
  int32_t pid = 0;
  uint32_t uid = 0;
  KELIPCMessageGetSenderCredentials(message, &pid, &uid);
  // The pump keeps the data until the callback returns.
  const QByteArray text = QByteArray::fromRawData(static_cast<const char*>(data),
                                                  data ? static_cast<qsizetype>(size) : 0);
  QByteArray reply = server->IpcDataHandler(text, sender, pid);
  if (DebugLinesKept())
    qDebug().noquote() << "RemoteDataPeerServer::IpcCallback replies:    "
                       << QString::fromUtf8(reply);
  KELIPCMessageSetResponseData(message, reply.constData(), static_cast<unsigned int>(reply.size()));
  return 0;
}

QByteArray RemoteDataPeerServer::IpcDataHandler(const QByteArray& text, const QString& sender,
                                                qint64 senderPid) {
  if (DebugLinesKept())
    qDebug().noquote() << "RemoteDataPeerServer::IpcDataHandler recieves:"
                       << QString::fromUtf8(text);
  // The client library's own form of its most frequent request is read
  // without the general reader: a value read, straight from the text's bytes.
  GetValueText get;
  if (ReadGetValueText(text, get)) {
    if (RemoteDataPeer* peer = PeerOfHandleBytes(get.handle, senderPid)) {
      if (!m_identifierKnown || get.identifier != m_identifierBytes) {
        m_identifierOfBytes = VariableIdentifier(m_reader.Decode(get.identifier));
        m_identifierBytes.assign(get.identifier);
        m_identifierKnown = true;
      }
      if (!m_defaultKnown || get.defaultValue != m_defaultBytes) {
        m_defaultOfBytes = QVariant(m_reader.Decode(get.defaultValue));
        m_defaultBytes.assign(get.defaultValue);
        m_defaultKnown = true;
      }
      return ReplyOf(GetValue::Run(peer, m_identifierOfBytes, m_defaultOfBytes), m_reply,
                     m_replyText);
    }
    // No such peer: refused below as every other request is.
  }
  if (m_reader.Read(text, m_request))
    return ReplyOf(OperateRemoteDataPeer(m_request, sender, senderPid), m_reply, m_replyText);
  bool ok = false;
  QVariant request = Jsonette::JsonToQVariant(text, &ok);
  if (!ok || request.typeId() != QMetaType::QVariantMap) return kInvalidJson;
  QVariantMap members = request.toMap();
  if (!members.contains("LoomApi") || !members.contains("Data") ||
      members.value("LoomApi").typeId() != QMetaType::QString ||
      members.value("Data").typeId() != QMetaType::QVariantMap)
    return kInvalidLoomApi;
  QString operation = members.value("LoomApi").toString();
  QVariantHash data = members.value("Data").toHash();
  QVariant result;
  if (operation == "CreateRemoteDataPeer")
    result = CreateRemoteDataPeer(data, sender, senderPid);
  else if (operation == "OperateRemoteDataPeer")
    result = OperateRemoteDataPeer(data, sender, senderPid);
  else if (operation == "DeleteRemoteDataPeer")
    result = DeleteRemoteDataPeer(data, sender, senderPid);
  else if (operation == "CustomData")
    result = HandOverCustomData(data, sender);
  return ReplyOf(result, m_reply, m_replyText);
}

RemoteDataPeer* RemoteDataPeerServer::GetPeer(const QString& handle, qint64 senderPid) const {
  if (HandlePid(handle) != senderPid) return nullptr;
  return m_peers.value(handle);
}

RemoteDataPeer* RemoteDataPeerServer::PeerOfHandleBytes(std::string_view bytes, qint64 senderPid) {
  if (m_handlePeer && senderPid == m_handlePid && bytes == m_handleBytes) return m_handlePeer;
  RemoteDataPeer* peer = GetPeer(m_reader.Decode(bytes), senderPid);
  if (peer) {
    m_handleBytes.assign(bytes);
    m_handlePid = senderPid;
    m_handlePeer = peer;
  }
  return peer;
}

QVariant RemoteDataPeerServer::CreateRemoteDataPeer(const QVariantHash& data, const QString& sender,
                                                    qint64 senderPid) {
  if (!IsHandle(data)) return QVariant();
  QString handle = data.value("Handle").toString();
  if (m_peers.contains(handle)) {
    qDebug().noquote() << "RemoteDataPeerServer::CreateRemoteDataPeer Handle already exists: "
                       << handle;
    return false;
  }
  // A process names only its own peers: the handle opens with its id.
  if (HandlePid(handle) != senderPid) {
    qWarning().noquote() << "RemoteDataPeerServer::CreateRemoteDataPeer Handle of another process: "
                         << handle;
    return false;
  }
  IDataPeer* dataPeer = m_core->CreateDataPeer();
  if (!dataPeer) return false;
  auto* peer = new RemoteDataPeer(dataPeer, sender, handle, this);
  peer->moveToThread(m_notificationThread);
  m_peers.insert(handle, peer);
  m_handlePeer = nullptr;
  return true;
}

QVariant RemoteDataPeerServer::DeleteRemoteDataPeer(const QVariantHash& data, const QString&,
                                                    qint64 senderPid) {
  if (!IsHandle(data)) return QVariant();
  RemoteDataPeer* peer = GetPeer(data.value("Handle").toString(), senderPid);
  if (!peer) return false;
  m_peers.remove(peer->GetHandle());
  m_handlePeer = nullptr;
  // Notifications already queued for the peer still run on the notification
  // thread; they find it retired, and it is deleted there after them.
  peer->Retire();
  m_core->DeleteDataPeer(peer->GetDataPeer());
  peer->deleteLater();
  return true;
}

QVariant RemoteDataPeerServer::OperateRemoteDataPeer(const QVariantHash& data,
                                                     const QString& sender, qint64 senderPid) {
  std::unique_ptr<RemoteCommand> command(
      RemoteCommand::CreateRemoteCommand(data, this, senderPid));
  if (!command) {
    qWarning().noquote()
        << "RemoteDataPeerServer::OperateRemoteDataPeer failed to create remote command: "
        << QString::fromUtf8(Jsonette::QVariantToJson(data));
    return QVariant();
  }
  return command->Execute(sender);
}

QVariant RemoteDataPeerServer::OperateRemoteDataPeer(const OperateRequest& request,
                                                     const QString& sender, qint64 senderPid) {
  ICommand* command = GetCommand(request.action);
  RemoteDataPeer* peer = command ? GetPeer(request.handle, senderPid) : nullptr;
  if (!peer) {
    // Refused as the general route refuses it, with its warnings, which name
    // the request's "Data" as read there.
    std::unique_ptr<RemoteCommand> refused(RemoteCommand::CreateRemoteCommand(
        request.handle, request.action, request.Parameters(), this, senderPid));
    if (refused) return refused->Execute(sender);
    QVariantMap parameters;
    for (const auto& [name, value] : request.members) parameters.insert(name, value);
    const QVariantHash data{
        {"Handle", request.handle}, {"Action", request.action}, {"Parameters", parameters}};
    qWarning().noquote()
        << "RemoteDataPeerServer::OperateRemoteDataPeer failed to create remote command: "
        << QString::fromUtf8(Jsonette::QVariantToJson(data));
    return QVariant();
  }
  // Reading a value, the most frequent request, needs no table of parameters.
  if (request.action == QLatin1String("GetValue")) {
    // A client asks for the same variables again and again.
    const QString identifier = request.Parameter(u"identifier").toString();
    if (identifier != m_lastIdentifierText ||
        identifier.isNull() != m_lastIdentifierText.isNull()) {
      m_lastIdentifier = VariableIdentifier(identifier);
      m_lastIdentifierText = identifier;
    }
    return GetValue::Run(peer, m_lastIdentifier, request.Parameter(u"defaultValue"));
  }
  return command->Execute(peer, request.Parameters(), sender);
}

QVariantList RemoteDataPeerServer::HandOverCustomData(const QVariantHash& data,
                                                      const QString& sender) {
  if (QThread::currentThread() == thread()) {
    QVariantList results;
    emit CustomIpcDataReceived(data, sender, &results);
    return results;
  }
  // The receivers run on the server's (the core's) thread while this one
  // waits; the wait also ends when the server is being deleted, which happens
  // on that very thread.
  struct HandOver {
    QVariantList results;
    bool done = false;
  };
  auto handOver = std::make_shared<HandOver>();
  QMetaObject::invokeMethod(
      this,
      [this, handOver, data, sender] {
        QVariantList results;
        emit CustomIpcDataReceived(data, sender, &results);
        std::lock_guard<std::mutex> lock(m_handOverMutex);
        handOver->results = results;
        handOver->done = true;
        m_handOverDone.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(m_handOverMutex);
  m_handOverDone.wait(lock, [&] { return handOver->done || m_closing; });
  return handOver->results;
}

bool RemoteDataPeerServer::SendIpcData(const QString& clientChannel, const QString& handle,
                                       const QString& action, const QVariant& parameters) {
  JsonMembers inner;
  inner.Add("Handle", handle).Add("Action", action).Add("Parameters", parameters);
  JsonMembers outer;
  outer.Add("LoomApi", "OperateRemoteDataPeer").Add("Data", QVariant::fromValue(inner));
  QByteArray text = Jsonette::QVariantToJson(QVariant::fromValue(outer));
  KELIPCPump pump = m_pump.load();
  if (!pump || clientChannel.isEmpty()) return false;
  KELIPCMessage message = nullptr;
  if (KELIPCCreateMessage(&message) != 0) return false;
  QByteArray channel = clientChannel.toUtf8();
  bool result = false;
  if (KELIPCSendMessageFromPump(pump, channel.constData(), 1, text.constData(),
                                static_cast<unsigned int>(text.size()), message) == 0) {
    QByteArray reply(static_cast<const char*>(KELIPCMessageGetResponseData(message)),
                     KELIPCMessageGetResponseDataSize(message));
    QVariantMap answer = Jsonette::JsonToQVariant(reply).toMap();
    if (!answer.contains("Return"))
      qWarning().noquote() << "RemoteDataPeerServer::SendIpcData(" << clientChannel << "," << action
                           << "," << QString::fromUtf8(Jsonette::QVariantToJson(parameters))
                           << ") Invalid response data: " << reply;
    result = answer.value("Return").toBool();
  }
  KELIPCDeleteMessage(message);
  return result;
}

void RemoteDataPeerServer::StartNotificationThread() {
  m_notificationThread = new QThread;
  m_notificationThread->start(QThread::InheritPriority);
}

void RemoteDataPeerServer::StopNotificationThread() {
  if (!m_notificationThread) return;
  m_notificationThread->quit();
  if (!m_notificationThread->wait(QDeadlineTimer(1000))) {
    // With the pump stopped nothing holds it for long: its sends are broken off.
    qWarning() << "RemoteDataPeerServer::StopNotificationThread the thread did not end in time";
    m_notificationThread->wait();
  }
  delete m_notificationThread;
  m_notificationThread = nullptr;
}
