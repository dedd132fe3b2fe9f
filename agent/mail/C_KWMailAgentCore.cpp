#include "agent/mail/C_KWMailAgentCore.h"

#include <QFile>
#include <QThread>
#include <QTimerEvent>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/I_KWCommandSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/OutputCheck.h"
#include "agent/mail/OutlookContacts.h"
#include "agent/mail/OutlookExpress.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutlookMessages.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/records/CustoSettings.h"

QString dllBaseName;
QString safeClassPrefix;

namespace {

// Process-wide counts: the handled commands (main thread only) and the failed
// connection attempts (the thread that reports link states).
uint32_t g_handledCount = 0;
uint32_t g_connectionFailures = 0;
// Set when the link is lost or given up; no new connection is tried after it.
std::atomic<bool> g_linkGivenUp{false};

constexpr uint32_t kRestartAfter = 500;

// The marker that tells Shutdown the switch has handed on what came before it.
std::mutex g_drainMutex;
std::condition_variable g_drainedCondition;
bool g_drained = false;
uint64_t DrainMarker(const void* core) { return reinterpret_cast<uintptr_t>(core) ^ 0x5A5A5A5A5A5A5A5Aull; }
constexpr int kCheckPeriodMs = 5000;

const uint32_t kRegisteredIds[] = {
    CMD_MAILAGENT_ALIVE,
    CMD_STOP_MAILAGENT,
    CMD_MAILAGENT_ASK_OE_FOLDERLIST,
    CMD_MAILAGENT_ASK_OE_MESSAGELIST,
    CMD_MAILAGENT_ASK_OE_SAVEMESSAGE,
    CMD_MAILAGENT_ASK_OE_RESTOREMESSAGE,
    CMD_MAILAGENT_ASK_OE_BASEFOLDER,
    CMD_MAILAGENT_ASK_OUTLOOK_FOLDEREXIST,
    CMD_MAILAGENT_ASK_OUTLOOK_BASEFOLDER,
    CMD_MAILAGENT_ASK_OUTLOOK_RESTOREXMLCONTACT,
    CMD_MAILAGENT_ASK_OUTLOOK_RESTORETNEFCONTACT,
    CMD_MAILAGENT_ASK_OUTLOOK_SAVECONTACT,
    CMD_MAILAGENT_ASK_OUTLOOK_CONTACTLIST,
    CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST,
    CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_2,
    CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_3,
    CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_4,
    CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_5,
    CMD_MAILAGENT_ASK_OUTLOOK_MESSAGELIST,
    CMD_MAILAGENT_ASK_OUTLOOK_SAVEMESSAGE,
    CMD_MAILAGENT_ASK_OUTLOOK_RESTOREMESSAGE};

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

C_KWCommandSwitch* CommandSwitch() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetCommandSwitch() : nullptr;
}

// The one text field of a command, when it has exactly that.
bool SingleText(const C_KWCommand& command, QString& text) {
  return command.GetFieldCount() == 1 && command.GetString(0, text);
}

// Whether the command has exactly these field types.
bool HasFields(const C_KWCommand& command, std::initializer_list<uint8_t> types) {
  if (command.GetFieldCount() != types.size()) return false;
  uint32_t i = 0;
  for (uint8_t type : types)
    if (command.GetFieldType(i++) != type) return false;
  return true;
}

void LogResult(bool result) {
  if (result) LogInfo(QStringLiteral("OK"));
  else KWLogError(QStringLiteral("Error"));
}

// The files of a command are named by the backup client, while the agent may
// run as root: they are taken as the one-shot verbs take theirs. An operation
// that writes works in the caller's folder as the walk checked it (a list's
// missing folders are made, as ever); one that reads gets the file the walk
// opened. A refused path fails the command without running the operation.
template <typename Operation>
bool WritingTo(const QString& path, bool list, Operation operation) {
  mailverbs::CallerOutput output(QFile::encodeName(path), list);
  if (output.Refused()) {
    KWLogError(QStringLiteral("refused: ") + mailverbs::Shown(output.RefusedWhy()));
    return false;
  }
  // A name (or a list's index) that holds no file (a folder, a FIFO, a
  // socket, a device) takes no output and is no file with content to keep:
  // the command fails before its operation opens or counts anything there,
  // as the one-shot verbs do.
  const QString notAFile = mailverbs::NotAFile(output.WorkPath(), path, list);
  if (!notAFile.isEmpty()) {
    KWLogError(QStringLiteral("refused: ") + mailverbs::Shown(notAFile) +
               QStringLiteral(" is not a regular file"));
    return false;
  }
  return operation(QFile::decodeName(output.WorkPath()));
}

template <typename Operation>
bool ReadingFrom(const QString& path, Operation operation) {
  const mailverbs::CallerInput input(QFile::encodeName(path));
  if (input.Refused()) {
    KWLogError(QStringLiteral("refused: ") + mailverbs::Shown(input.RefusedWhy()));
    return false;
  }
  return operation(QFile::decodeName(input.WorkPath()));
}

}  // namespace

void ReadRedemptionNames() {
  I_KWAppCenter* centre = GetAppCenter();
  CustoSettings* custo = centre ? centre->GetCustoFile() : nullptr;
  auto custoText = [custo](const char* key) { return custo ? custo->GetString(QString::fromLatin1(key)) : QString(); };
  dllBaseName = custoText("REDEMPTION_32_DLL");
  // The 64-bit agent takes its own value, even an empty one.
  if (!KWBuild::Is32Bit()) dllBaseName = custoText("REDEMPTION_64_DLL");
  safeClassPrefix = custoText("REDEMPTION_CLASSPREFIX");
  LogInfo(QStringLiteral("Redemption dllBaseName: ") + dllBaseName);
  LogInfo(QStringLiteral("Redemption safeClassPrefix: ") + safeClassPrefix);
}

void KWEndMailAgentLoop() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Always queued: an end asked for before the loop runs (or while a handler
  // blocks it) is carried out as soon as the loop turns, never lost.
  QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// ------------------------------------------------------------- C_KWCommandEvent

C_KWCommandEvent::C_KWCommandEvent(QEvent::Type type) : QEvent(type) {}

C_KWCommandEvent::~C_KWCommandEvent() { delete m_command; }

void C_KWCommandEvent::SetCommand(C_KWCommand* command) { m_command = command; }

// ------------------------------------------------------------- C_KWMailAgentCTS

C_KWMailAgentCTS::C_KWMailAgentCTS(I_KWConnect* pipe) : C_KWConnectToSwitch(pipe) {}

void C_KWMailAgentCTS::ConnectionEvent(int state) {
  // Once the link is given up the agent ends: the toolkit's reconnection, which
  // tries until an attempt succeeds, would keep a link to a client that is gone
  // and hold the listening thread past the agent's end.
  if (state == 1 || g_linkGivenUp.load()) {
    if (I_KWCommandSwitch* commands = KWGetCommandSwitch()) commands->ConnectionEvent(m_connect, state);
    if (state == 1 && !g_linkGivenUp.exchange(true)) {
      KWLogError(QStringLiteral("DisconnectedEvent"));
      KWEndMailAgentLoop();
    }
    return;
  }
  // A failure is counted before the inherited handling makes the next attempt:
  // that attempt runs inside it, so counting afterwards would count the first
  // failure last and make one attempt too many.
  if (state == 3) {
    ++g_connectionFailures;
    KWLogError(QStringLiteral("C_KWMailAgentCTS::ConnectionEvent() > ConnectionFailed ") +
               QString::number(g_connectionFailures));
    if (g_connectionFailures > 20) {
      KWLogError(QStringLiteral("C_KWMailAgentCTS::ConnectionEvent() > ConnectionFailed > exiting MailAgent"));
      g_linkGivenUp = true;
      if (I_KWCommandSwitch* commands = KWGetCommandSwitch()) commands->ConnectionEvent(m_connect, state);
      KWEndMailAgentLoop();
      return;
    }
  }
  C_KWConnectToSwitch::ConnectionEvent(state);
  if (state == 0) g_connectionFailures = 0;
}

// ------------------------------------------------------------- C_KWMailAgentCore

C_KWMailAgentCore::C_KWMailAgentCore(QCoreApplication* application) : m_application(application) {
  C_KWCommandSwitch* commands = CommandSwitch();
  if (commands) {
    commands->AddReceiver(this, 2);
    for (uint32_t id : kRegisteredIds) commands->RegisterCommandID(id, static_cast<I_KWCommandReceive*>(this));
  }

  I_KWAppCenter* centre = GetAppCenter();
  ReadRedemptionNames();

  m_pipe = new C_KWConnectPipe();
  m_switchLink = new C_KWMailAgentCTS(m_pipe);
  const QString linkName = QStringLiteral("KWMAILAGENT") + (centre ? centre->GetClientName() : QString()) +
                           QString::fromStdString(plat::GetWindowsUserName());
  m_pipeConfig = new C_KWConnectConfigPipe(m_switchLink, C_KWConnectConfigPipe::ROLE_CLIENT, linkName);
  if (commands) commands->AddConnect(m_pipe);
  m_pipe->Init(m_pipeConfig);
  if (m_application) {
    // The first attempts, and the end after too many failures, belong to the
    // running loop: an end asked for inside the constructor would be lost.
    QMetaObject::invokeMethod(this, [this] { if (m_pipe) m_pipe->Connect(); }, Qt::QueuedConnection);
  } else {
    m_pipe->Connect();
  }

  m_timerId = startTimer(kCheckPeriodMs);
}

C_KWMailAgentCore::~C_KWMailAgentCore() { Shutdown(); }

void C_KWMailAgentCore::Shutdown() {
  C_KWCommandSwitch* commands = CommandSwitch();
  // Replies still queued in the switch go out before the link is shut: a marker
  // sent to ourselves comes back once everything sent before it was handed on.
  if (commands && m_pipe) {
    {
      std::lock_guard<std::mutex> lock(g_drainMutex);
      g_drained = false;
    }
    C_KWCommand marker(CMD_MAILAGENT_ALIVE);
    marker.SetSenderID(DrainMarker(this));
    if (commands->Send(&marker)) {
      std::unique_lock<std::mutex> lock(g_drainMutex);
      g_drainedCondition.wait_for(lock, std::chrono::seconds(2), [] { return g_drained; });
    }
  }
  if (commands) commands->RemoveReceiver(this);
  // The link reports its last states while it shuts, and the switch adopts a
  // link it does not know on any report: it is forgotten only once it is silent.
  if (m_pipe) m_pipe->Shut();
  if (commands && m_pipe) commands->RemoveConnect(m_pipe);
  CloseOutlook();
  delete m_pipe;
  m_pipe = nullptr;
  delete m_switchLink;
  m_switchLink = nullptr;
  delete m_pipeConfig;
  m_pipeConfig = nullptr;
}

uint32_t C_KWMailAgentCore::HandledCommandCount() { return g_handledCount; }
uint32_t C_KWMailAgentCore::ConnectionFailureCount() { return g_connectionFailures; }

bool C_KWMailAgentCore::Receive(const I_KWCommand* command) {
  if (!command) return false;
  if (command->GetCommandID() == CMD_MAILAGENT_ALIVE && command->GetSenderID() == DrainMarker(this) &&
      command->GetConnectID() == 0) {
    // Our own marker: every message queued before it has been handed on.
    {
      std::lock_guard<std::mutex> lock(g_drainMutex);
      g_drained = true;
    }
    g_drainedCondition.notify_all();
    return false;
  }
  auto* copy = new C_KWCommand();
  if (!copy->Parse(command->GetBuffer(), command->GetLength())) {
    delete copy;
    return false;
  }
  auto* carrier = new C_KWCommandEvent(C_KWCommandEvent::kType);
  carrier->SetCommand(copy);
  QCoreApplication::postEvent(this, carrier);
  return true;
}

int C_KWMailAgentCore::exec() { return m_application ? m_application->exec() : 1; }

void C_KWMailAgentCore::OpenOutlook() {
  // A failed start is not tried again while the core lives.
  if (m_outlookApplication) return;
  m_outlookApplication = new AxObject(QStringLiteral("Outlook.Application"));
  if (m_outlookApplication->isNull()) return;
  m_mapiNamespace = m_outlookApplication->querySubObject("GetNameSpace(char*)", QStringLiteral("MAPI"));
}

void C_KWMailAgentCore::CloseOutlook() {
  delete m_mapiNamespace;
  m_mapiNamespace = nullptr;
  delete m_outlookApplication;
  m_outlookApplication = nullptr;
}

bool C_KWMailAgentCore::event(QEvent* event) {
  if (event->type() != C_KWCommandEvent::kType) return QObject::event(event);
  C_KWCommand* command = static_cast<C_KWCommandEvent*>(event)->command();
  if (!command) return false;
  // Commands still queued when the agent decided to end are not handled: COM
  // may already be released.
  if (m_ending) return true;
  // Only what this command's operation refused is its reason.
  ax::ClearStoreError();
  try {
    Dispatch(*command);
  } catch (const std::bad_alloc&) {
    // Memory refused ends the command, not the agent: it answers failure.
    KWLogError(QStringLiteral("C_KWMailAgentCore::Dispatch() out of memory for command ") +
               QString::number(command->GetCommandID()));
    SendReply(*command, true, false);
  }
  if (g_handledCount >= kRestartAfter) Restart();
  return true;
}

void C_KWMailAgentCore::SendReply(const C_KWCommand& request, bool hasResult, bool result) {
  C_KWCommand reply(request.GetCommandID() + 1);
  reply.SetSenderID(request.GetSenderID());
  if (hasResult) reply.AddBool(result);
  if (C_KWCommandSwitch* commands = CommandSwitch()) commands->Send(&reply);
}

void C_KWMailAgentCore::Dispatch(const C_KWCommand& command) {
  const uint32_t id = command.GetCommandID();
  QString text;
  switch (id) {
    case CMD_STOP_MAILAGENT:
      LogInfo(QStringLiteral("CMD_STOP_MAILAGENT"));
      if (m_application) {
        m_ending = true;
        EndLoop();
      }
      return;
    case CMD_MAILAGENT_ALIVE:
      SendReply(command, false, false);
      return;
    case CMD_MAILAGENT_ASK_OUTLOOK_FOLDEREXIST: {
      OpenOutlook();
      ++g_handledCount;
      if (!SingleText(command, text)) return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_FOLDEREXIST ") + text);
      const bool exists = OutlookFolderExists(text);
      LogInfo(exists ? QStringLiteral("true") : QStringLiteral("false"));
      SendReply(command, true, exists);
      return;
    }
    case CMD_MAILAGENT_ASK_OUTLOOK_BASEFOLDER: {
      OpenOutlook();
      if (!SingleText(command, text)) return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_BASEFOLDER"));
      const bool written = WritingTo(text, false, [](const QString& at) { return GetPersonalFoldersName(at); });
      if (written) LogInfo(QStringLiteral("OK"));
      else KWLogError(QStringLiteral("Error"));
      SendReply(command, true, written);
      return;
    }
    case CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST:
    case CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_2:
    case CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_3:
    case CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_4:
      return;
    case CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_5: {
      OpenOutlook();
      ++g_handledCount;
      if (!SingleText(command, text)) return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST ") + text);
      const bool listed = WritingTo(text, true, [](const QString& at) { return GetOutlookFoldersList(at); });
      if (listed) LogInfo(QStringLiteral("OK"));
      else KWLogError(QStringLiteral("Error"));
      SendReply(command, true, listed);
      return;
    }
    case CMD_MAILAGENT_ASK_OUTLOOK_MESSAGELIST:
    case CMD_MAILAGENT_ASK_OUTLOOK_SAVEMESSAGE:
      MessageCommand(command);
      return;
    case CMD_MAILAGENT_ASK_OUTLOOK_RESTOREMESSAGE: {
      ++g_handledCount;
      QString file, path;
      if (!HasFields(command, {KW_FIELD_CHAR, KW_FIELD_CHAR}) || !command.GetString(0, file) ||
          !command.GetString(1, path))
        return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_RESTOREMESSAGE"));
      LogInfo(QStringLiteral("resolving MAPI destination folder"));
      AxObject* folder = CreateOutlookFolder(path);
      bool restored = false;
      if (!folder || folder->isNull()) {
        KWLogError(QStringLiteral("can't resolve/create destination folder"));
      } else {
        LogInfo(QStringLiteral("restoring email"));
        restored = ReadingFrom(file, [&](const QString& at) { return RestoreOutlookMessage(folder, at); });
        LogResult(restored);
      }
      delete folder;
      SendReply(command, true, restored);
      return;
    }
    case CMD_MAILAGENT_ASK_OUTLOOK_RESTOREXMLCONTACT:
    case CMD_MAILAGENT_ASK_OUTLOOK_RESTORETNEFCONTACT: {
      OpenOutlook();
      ++g_handledCount;
      if (!SingleText(command, text)) return;
      const bool xml = id == CMD_MAILAGENT_ASK_OUTLOOK_RESTOREXMLCONTACT;
      LogInfo(xml ? QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_RESTOREXMLCONTACT")
                  : QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_RESTORETNEFCONTACT"));
      const bool restored = ReadingFrom(
          text, [xml](const QString& at) { return xml ? RestoreOutlookContactFromXML(at) : RestoreOutlookContactFromTNEF(at); });
      LogResult(restored);
      SendReply(command, true, restored);
      return;
    }
    case CMD_MAILAGENT_ASK_OUTLOOK_SAVECONTACT: {
      OpenOutlook();
      ++g_handledCount;
      uint32_t index = 0;
      if (!HasFields(command, {KW_FIELD_ULONG32, KW_FIELD_CHAR}) || !command.GetULong32(0, index) ||
          !command.GetString(1, text))
        return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_SAVECONTACT"));
      const bool saved = WritingTo(text, false, [index](const QString& at) { return SaveOutlookContact(index, at); });
      LogResult(saved);
      SendReply(command, true, saved);
      return;
    }
    case CMD_MAILAGENT_ASK_OUTLOOK_CONTACTLIST: {
      OpenOutlook();
      ++g_handledCount;
      if (!SingleText(command, text)) return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_CONTACTLIST File: ") + text);
      const bool listed = WritingTo(text, true, [](const QString& at) { return ListOutlookContacts(at); });
      LogResult(listed);
      SendReply(command, true, listed);
      return;
    }
    case CMD_MAILAGENT_ASK_OE_FOLDERLIST: {
      // Counted only once the fields are right and the start line is out.
      if (!HasFields(command, {KW_FIELD_CHAR}) || !command.GetString(0, text)) return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OE_FOLDERLIST ") + text);
      ++g_handledCount;
      const bool listed = WritingTo(text, true, [](const QString& at) { return GetOEFoldersTree(at); });
      LogResult(listed);
      SendReply(command, true, listed);
      return;
    }
    case CMD_MAILAGENT_ASK_OE_MESSAGELIST: {
      ++g_handledCount;
      uint32_t folderId = 0;
      if (!HasFields(command, {KW_FIELD_ULONG32, KW_FIELD_CHAR}) || !command.GetULong32(0, folderId) ||
          !command.GetString(1, text))
        return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OE_MESSAGELIST FolderID ") + QString::number(folderId) +
              QStringLiteral(" File ") + text);
      const bool listed = WritingTo(text, true, [folderId](const QString& at) { return GetOEMessageList(folderId, at); });
      LogResult(listed);
      SendReply(command, true, listed);
      return;
    }
    case CMD_MAILAGENT_ASK_OE_SAVEMESSAGE: {
      ++g_handledCount;
      uint32_t folderId = 0, messageId = 0;
      if (!HasFields(command, {KW_FIELD_ULONG32, KW_FIELD_ULONG32, KW_FIELD_CHAR}) ||
          !command.GetULong32(0, folderId) || !command.GetULong32(1, messageId) || !command.GetString(2, text))
        return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OE_SAVEMESSAGE FolderID ") + QString::number(folderId) +
              QStringLiteral(" MessageID ") + QString::number(messageId) + QStringLiteral(" File ") + text);
      const bool saved =
          WritingTo(text, false, [=](const QString& at) { return SaveOEMessage(folderId, messageId, at); });
      LogResult(saved);
      SendReply(command, true, saved);
      return;
    }
    case CMD_MAILAGENT_ASK_OE_RESTOREMESSAGE: {
      ++g_handledCount;
      uint32_t folderId = 0;
      if (!HasFields(command, {KW_FIELD_CHAR, KW_FIELD_ULONG32}) || !command.GetString(0, text) ||
          !command.GetULong32(1, folderId))
        return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OE_RESTOREMESSAGE FolderID ") + QString::number(folderId) +
              QStringLiteral(" file ") + text);
      const bool restored = ReadingFrom(text, [folderId](const QString& at) { return RestoreOEMessage(at, folderId); });
      LogResult(restored);
      SendReply(command, true, restored);
      return;
    }
    case CMD_MAILAGENT_ASK_OE_BASEFOLDER: {
      ++g_handledCount;
      if (!HasFields(command, {KW_FIELD_CHAR}) || !command.GetString(0, text)) return;
      LogInfo(QStringLiteral("CMD_MAILAGENT_ASK_OE_BASEFOLDER ") + text);
      const bool written = WritingTo(text, true, [](const QString& at) { return GetOEFolderList(at); });
      LogResult(written);
      SendReply(command, true, written);
      return;
    }
    default:
      KWLogError(QStringLiteral("Received unknow command ID ") + QString::number(id));
      return;
  }
}

AxObject* C_KWMailAgentCore::MessageFolderRoot(bool save, AxObject*& inbox) {
  const QString prefix = save ? QStringLiteral("KWMailAgent.exe -> ") : QString();
  inbox = nullptr;
  if (!m_outlookApplication || m_outlookApplication->isNull()) {
    KWLogError(prefix + QStringLiteral("can't instanciate Outlook.Application"));
    return nullptr;
  }
  if (!m_mapiNamespace || m_mapiNamespace->isNull()) {
    KWLogError(prefix + QStringLiteral("can't get MAPI NameSpace"));
    return nullptr;
  }
  inbox = m_mapiNamespace->querySubObject("GetDefaultFolder(int)", 6);
  if (!inbox || inbox->isNull()) {
    // A folder or file of the store that could not be read on the way says why first.
    StoreRefused();
    KWLogError(QStringLiteral("can't retrieve MAPI Folders"));
    delete inbox;
    inbox = nullptr;
    return nullptr;
  }
  AxObject* parent = inbox->querySubObject("Parent");
  AxObject* above = parent && !parent->isNull() ? parent->querySubObject("Parent") : nullptr;
  if (above && !above->isNull()) return above;
  if (parent && !parent->isNull()) return parent;
  KWLogError(save ? QStringLiteral("GetPersonalFoldersName() -> can't retrieve MAPI Folders")
                  : QStringLiteral("can't retrieve MAPI Folders"));
  delete inbox;
  inbox = nullptr;
  return nullptr;
}

void C_KWMailAgentCore::MessageCommand(const C_KWCommand& command) {
  const bool save = command.GetCommandID() == CMD_MAILAGENT_ASK_OUTLOOK_SAVEMESSAGE;
  OpenOutlook();
  LogInfo(save ? QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_SAVEMESSAGE")
               : QStringLiteral("CMD_MAILAGENT_ASK_OUTLOOK_MESSAGELIST"));
  ++g_handledCount;
  AxObject* inbox = nullptr;
  AxObject* folder = MessageFolderRoot(save, inbox);
  if (!folder) {
    SendReply(command, true, false);
    return;
  }
  QString path, file;
  uint32_t index = 0;
  bool result = false;
  if (!save) {
    if (!HasFields(command, {KW_FIELD_CHAR, KW_FIELD_CHAR}) || !command.GetString(0, path) ||
        !command.GetString(1, file)) {
      KWLogError(QStringLiteral("Invalid paremeters"));
    } else if (!FolderToMAPIFolder(path, folder)) {
      LogInfo(QStringLiteral("Fodler ") + path + QStringLiteral(" does not exist"));
    } else {
      result = WritingTo(file, true, [&](const QString& at) { return GetOutlookMessagesList(folder, at); });
      if (result) LogInfo(QStringLiteral("OK"));
      else KWLogError(QStringLiteral("Error while getting message list"));
    }
  } else {
    if (HasFields(command, {KW_FIELD_CHAR, KW_FIELD_ULONG32, KW_FIELD_CHAR}) && command.GetString(0, path) &&
        command.GetULong32(1, index) && command.GetString(2, file) && FolderToMAPIFolder(path, folder)) {
      result = WritingTo(file, false, [&](const QString& at) {
        return SaveOutlookMessage(folder, static_cast<int32_t>(index), at);
      });
    }
    LogResult(result);
  }
  // The folder belongs to the inbox's tree: it goes first, then the inbox.
  delete folder;
  delete inbox;
  SendReply(command, true, result);
}

void C_KWMailAgentCore::Restart() {
  m_ending = true;
  LogInfo(QStringLiteral("MailAgent processed ") + QString::number(g_handledCount) +
          QStringLiteral(" commands, restarting"));
  C_KWCommand notice(CMD_MAILAGENT_CLOSING);
  notice.AddBool(true);
  if (C_KWCommandSwitch* commands = CommandSwitch()) commands->Send(&notice);
  CloseOutlookSession();
  // Every Outlook reference goes before COM does: a release after it is a
  // call into a torn-down apartment.
  CloseOutlook();
  ax::CoUninitialize();
  QThread::msleep(500);
  if (m_application) EndLoop();
}

void C_KWMailAgentCore::EndLoop() { KWEndMailAgentLoop(); }

void C_KWMailAgentCore::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_timerId) {
    QObject::timerEvent(event);
    return;
  }
  if (m_pipe && m_pipe->GetState() == 4) {
    LogInfo(QStringLiteral("C_KWMailAgentCore::timerEvent() > still not connect - reconnect"));
    m_pipe->Disconnect();
    m_pipe->Connect();
    return;
  }
  LogInfo(QStringLiteral("C_KWMailAgentCore::timerEvent() > connected - kill check timer"));
  killTimer(m_timerId);
  m_timerId = 0;
}
