/*
 * Lists vault folders and file versions, and relays transfer progress to the rest of the agent.
 * Init() takes the root path and default init value that later requests use, and registers the
 * object with the command switch; the destructor removes it again. Req_LIST() turns a record into
 * a LIST or LSVFILE request, has Req_Http() fill a temporary file, lets ListRetryRule() judge each
 * result, and hands the file's content back as a container. Temporary names come from process-wide
 * counters, so several vaults can work at once.
 */
#include "agent/vaults/C_KWVault.h"

#include <QFile>
#include <QThread>
#include <memory>
#include <mutex>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWDataVaultContainer.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/records/C_KWVersionInfo.h"
#include "agent/stores/C_KWDataContainer.h"
#include "agent/vaults/C_KWVaultFile.h"
#include "agent/vaults/VaultLog.h"

namespace {

std::mutex g_tempNameMutex;
uint32_t g_tempNameCounter = 0;
std::atomic<uint64_t> g_listCounter{0};

C_KWCommandSwitch* Switch() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetCommandSwitch() : nullptr;
}

// File names are appended to this without a separator, so the folder has to end with its own
// slash.
QString TempDir() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetTempDir() : QString();
}

}  // namespace

void VaultTrace(const QString& text) { KWLog(4, 128, 1, text); }

void VaultDelFileLog(const QString& operation, const QString& path) {
  KWLog(5, 192, 1, QStringLiteral(" NV > C_KWVault::") + operation + QStringLiteral(" DelFile : ") + path);
}

C_KWVault::C_KWVault() { KWLog(5, 1, 0, QStringLiteral(" C_KWVault::C_KWVault()")); }

C_KWVault::~C_KWVault() {
  KWLog(5, 1, 0, QStringLiteral(" C_KWVault::~C_KWVault()"));
  // Without this the switch could still deliver progress commands to a destroyed vault.
  if (C_KWCommandSwitch* commandSwitch = Switch()) commandSwitch->RemoveReceiver(this);
}

bool C_KWVault::Init(I_KWVaultInfo* config) {
  if (!config || config->GetType() != 101) return false;
  if (C_KWCommandSwitch* commandSwitch = Switch()) {
    I_KWCommandReceive* receiver = this;
    if (commandSwitch->AddReceiver(receiver, 2)) commandSwitch->RegisterCommandID(CMD_NET_UPLOAD_PROGRESS, receiver);
    commandSwitch->RegisterCommandID(CMD_NET_DOWNLOAD_PROGRESS, receiver);
  }
  m_root = config->GetText();
  // Stays the init value of each listing whose options leave init at -1.
  if (auto* remote = dynamic_cast<C_KWVaultRemoteConfig*>(config)) m_init = remote->GetVaultID();
  KWLog(5, 1, 0, QStringLiteral(" C_KWVault::Init()"));
  return true;
}

bool C_KWVault::Shut() {
  KWLog(5, 1, 0, QStringLiteral(" C_KWVault::Shut()"));
  return true;
}

// Codes 2 and 6 are the gaps: with 0 to 14 otherwise covered, those two and anything outside the
// range are refused.
bool C_KWVault::SupportsOperation(int32_t code) const {
  return code == 0 || code == 1 || code == 3 || code == 4 || code == 5 || (code >= 7 && code <= 14);
}

int C_KWVault::Req_Unsupported(uint64_t, const QStringList&) { return 13; }

int C_KWVault::Req_GETCHILDINFO(uint64_t, I_KWDataInfo*, C_KWChildInfo**, bool, bool) { return 13; }

int C_KWVault::Req_MOVE(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination) {
  return Req_COPY(requestId, source, destination, true);
}

// ---------------------------------------------------------------- progress

bool C_KWVault::Receive(const I_KWCommand* message) {
  // The return value tells whether the command is still open: false once a progress command was
  // handled here, true for one this vault does not treat.
  if (!message) return false;
  const uint32_t id = message->GetCommandID();
  if (id == CMD_NET_UPLOAD_PROGRESS && message->GetFieldCount() >= 2) {
    uint64_t values[3] = {0, 0, 0};
    // Two fields are enough to get here but three values are relayed; the zero initialisation
    // gives the third a defined start.
    for (uint32_t i = 0; i < 3; ++i) message->GetULong64(i, values[i]);
    if (C_KWCommandSwitch* commandSwitch = Switch()) {
      C_KWCommand relay(CMD_VAULT_UPLOAD_PROGRESS);
      for (uint64_t v : values) relay.AddULong64(v);
      commandSwitch->Send(&relay);
    }
    return false;
  }
  // Downloads are matched by Identity(), so a vault ignores the progress of another one's
  // transfer. Uploads have no such test.
  if (id == CMD_NET_DOWNLOAD_PROGRESS && message->GetRequestID() == Identity() && message->GetFieldCount() == 2) {
    uint64_t received = 0;
    message->GetULong64(0, received);
    if (C_KWCommandSwitch* commandSwitch = Switch()) {
      C_KWCommand relay(CMD_VAULT_DOWNLOAD_PROGRESS);
      // The count covers only the current transfer, so the part fetched before is added: 500
      // received at offset 1000 is relayed as 1500. The total comes from the vault, not from the
      // command.
      relay.AddULong64(received + m_downloadOffset);
      relay.AddULong64(m_downloadTotal);
      commandSwitch->Send(&relay);
    }
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- paths and names

void C_KWVault::AddRootToPath(QString& path) const {
  if (m_root.isEmpty()) return;
  if (path.startsWith(QLatin1Char('/'))) {
    // The root replaces the leading slash, so it must end with one itself: root "/data/" turns
    // "/a/b" into "/data/a/b".
    path.replace(0, 1, m_root);
    return;
  }
  KWLog(3, 4096, 0,
        QStringLiteral("   -Error-C_KWVault::AddRootToPath() > ") + path +
            QStringLiteral(" is invalid (not starts with /)"));
}

QString C_KWVault::TempFileName() {
  // The lock covers the folder check and the deletion as well as the counter. Only a name is
  // returned; no file is created.
  std::lock_guard<std::mutex> lock(g_tempNameMutex);
  ++g_tempNameCounter;
  const QString folder = TempDir();
  if (!folder.isEmpty() && !DirExists(folder)) MakePath(folder);
  const QString name = folder + QStringLiteral("vaulttmpfile") + QString::number(g_tempNameCounter);
  // The counter starts again with each process, so an earlier run may have left a file of this
  // name.
  DelFile(name);
  return name;
}

void C_KWVault::SendNotice(uint32_t id, const QString& path, uint16_t state) {
  C_KWCommandSwitch* commandSwitch = Switch();
  if (!commandSwitch) return;
  C_KWCommand notice(id);
  notice.AddString(path);
  notice.AddUShort(state);
  commandSwitch->Send(&notice);
}

int C_KWVault::PostWithRetry(uint64_t requestId, const QStringList& parameters, const QStringList& options,
                             const QString& download, const QString& upload, QString& reply, int64_t init,
                             uint32_t maxWait) {
  int count = 0;
  int result;
  do {
    // Cleared on each round so that text from a failed attempt cannot end up in the final reply.
    reply.clear();
    result = Req_Http(requestId, parameters, options, download, upload, reply, init, true, false);
  } while (WaitBeforeRetry(result, maxWait, count));
  return result;
}

// ---------------------------------------------------------------- listing

C_KWVault::ListDecision C_KWVault::ListRetryRule(int& result, int& counter, const QString& path) {
  // A notice with state 0 is sent only if an earlier attempt failed, closing the state 1 notice
  // sent then. State 2 means the listing was given up.
  if (result == 0) {
    if (counter > 0) SendNotice(CMD_VAULT_LIST_RETRY, path, 0);
    return ListDecision::Done;
  }
  // Results 1 and 70 raise the counter from 0 to 11 over eleven failures, so the twelfth failure
  // ends here, whatever its code.
  if (counter > 10) {
    SendNotice(CMD_VAULT_LIST_RETRY, path, 2);
    return ListDecision::GiveUp;
  }
  // Must stay ahead of the test for 16 and above, which would otherwise give up on 70 at once.
  if (result == 1 || result == 70) {
    if (counter == 0) SendNotice(CMD_VAULT_LIST_RETRY, path, 1);
    ++counter;
    return ListDecision::Repeat;
  }
  if (result == 6 || result >= 16) {
    SendNotice(CMD_VAULT_LIST_RETRY, path, 2);
    return ListDecision::GiveUp;
  }
  // Other results set the counter to 1 and never raise it further, so they do not use up the limit
  // by themselves. The nonzero counter also makes a later success send its state 0 notice.
  if (counter == 0) {
    SendNotice(CMD_VAULT_LIST_RETRY, path, 1);
    counter = 1;
  }
  // Polls twice a second until the online state is 1 or the vault is stopped; with no connection
  // state there is no wait.
  I_KWAppCenter* centre = GetAppCenter();
  ConnectionState* state = centre ? centre->GetConnectionState() : nullptr;
  while (state && state->GetOnlineState() != 1 && !Stopped()) QThread::msleep(500);
  return ListDecision::Repeat;
}

// On success the caller owns the container in out, which may be null if only the result matters.
// Results 21 and 9 return without writing out, so the caller should set it to null beforehand, as
// IsEmpty() does.
int C_KWVault::Req_LIST(uint64_t requestId, I_KWDataInfo* data, I_KWDataContainer** out, ListOptions* options) {
  if (!data) {
    KWLog(3, 4096, 0, QStringLiteral("   -Error-C_KWVault::Req_LIST() > bad data info"));
    return 21;
  }
  const bool folder = C_KWDataUtils::IsFolder(data);
  if (!folder && data->GetType() != 12) {
    KWLogError(QStringLiteral("C_KWVault::Req_LIST() : data is not a remoteFile"));
    return 21;
  }
  ListOptions defaults;
  const ListOptions& opts = options ? *options : defaults;
  auto* named = dynamic_cast<C_KWDataWithName*>(data);
  const QString fullPath = named ? named->GetFullPath() : data->GetPath();
  QStringList parameters;
  QStringList listOptions;
  QString listedPath;
  if (folder) {
    QString path = fullPath.isEmpty() ? QStringLiteral("/") : fullPath;
    AddRootToPath(path);
    VaultTrace(QStringLiteral(" C_KWVault::Req_LIST() > ") + fullPath);
    parameters << QStringLiteral("LIST") << path;
    // Options are positional. Depth 3 with files and folders gives "RFD", "3"; a LIST version
    // above 2 puts two empty entries between them. Depth 1 sends neither the R nor the number.
    QString letters;
    if (opts.depth != 1) letters += QLatin1Char('R');
    if (opts.files) letters += QLatin1Char('F');
    if (opts.folders) letters += QLatin1Char('D');
    if (!letters.isEmpty()) listOptions << letters;
    if (GetCommandVersion(QStringLiteral("LIST")) > 2) listOptions << QString() << QString();
    if (opts.depth != 1) listOptions << QString::number(opts.depth);
    listedPath = path;
  } else {
    VaultTrace(QStringLiteral(" C_KWVault::Req_LIST() > ") + fullPath);
    const C_KWVersionInfo* version = data->GetVersionInfo();
    if (!version || version->GetVersionCount() < 1) {
      KWLogError(QStringLiteral("C_KWVault::Req_LIST() > Ask for versions, but no version in datainfo"));
      return 21;
    }
    // The cast relies on the type 12 check above.
    auto* remote = static_cast<C_KWDataRemoteFileInfo*>(data);
    parameters << QStringLiteral("LSVFILE") << remote->GetDid();
  }
  const QString temp = TempDir();
  if (!temp.isEmpty() && !DirExists(temp)) MakePath(temp);
  const QString listing = temp + QStringLiteral("ListVault") + QString::number(g_listCounter++);
  // A leftover of the same name from an earlier process must go before the download writes there.
  if (FileExists(listing)) {
    VaultDelFileLog(QStringLiteral("Req_LIST"), listing);
    DelFile(listing);
  }
  const int64_t init = opts.init == -1 ? m_init : opts.init;
  int counter = 0;
  int result;
  QString reply;
  for (;;) {
    reply.clear();
    result = Req_Http(requestId, parameters, listOptions, listing, QString(), reply, init, true, false);
    if (ListRetryRule(result, counter, listedPath) != ListDecision::Repeat) break;
  }
  if (!folder) {
    if (result != 0) {
      if (out) *out = nullptr;
      return result;
    }
    QFile file(listing);
    if (!file.open(QIODevice::ReadOnly)) {
      KWLogError(QStringLiteral("C_KWVault::Req_LIST > cannot open Versions  list"));
      return 9;
    }
    auto container = std::make_unique<C_KWDataContainer>(true, false);
    const auto* remote = static_cast<const C_KWDataRemoteFileInfo*>(data);
    while (!file.atEnd()) {
      QString line = QString::fromUtf8(file.readLine());
      TrimLineEnds(line);
      const QStringList fields = SplitList(line, '|');
      // A line holds version id, size, date and dput, as in "7|1024|D|P". A shorter line is logged
      // and skipped while the rest are kept; extra fields are ignored.
      if (fields.size() <= 3) {
        KWLogError(QStringLiteral("C_KWVault::Req_LIST > bad format of line in versions list : ") + line);
        continue;
      }
      std::unique_ptr<C_KWDataRemoteFileInfo> copy(static_cast<C_KWDataRemoteFileInfo*>(remote->Clone()));
      // Each line gets its own version object, so setting the id does not change the record passed
      // in.
      auto* version = new C_KWVersionInfo(*copy->GetVersionInfo());
      version->SetVersionID(StringToInt64(fields[0]));
      copy->SetVersionInfo(version);
      copy->SetSize(static_cast<uint64_t>(StringToInt64(fields[1])));
      copy->SetDate(fields[2]);
      copy->SetDput(fields[3]);
      container->Add(copy.get());
    }
    if (out) *out = container.release();
    return 0;
  }
  if (result != 0) {
    KWLogError(QStringLiteral("C_KWVault::Req_LIST() > Req_Http() failed"));
    if (out) *out = nullptr;
    return result;
  }
  auto* file = new C_KWVaultFile(listing, false);
  file->SetTemporary(true);
  if (!file->Whole()) {
    // A listing that cannot be served whole is no listing of the folder.
    delete file;
    if (out) *out = nullptr;
    return 1;
  }
  if (opts.sorted) file->Sort(false);
  // From here only the container is handled; the listing file has no separate delete.
  auto* container = new C_KWDataVaultContainer(file, named);
  if (out)
    *out = container;
  else
    delete container;
  return result;
}

int C_KWVault::IsEmpty(bool* empty) {
  // Set to false first, so a failed listing reads as not empty; only the result tells the two
  // apart.
  if (empty) *empty = false;
  std::unique_ptr<C_KWDataFolderInfo> root(C_KWDataFolderInfo::CreateRoot(m_vaultId));
  ListOptions options;
  // Only the count is needed, so sorting would be wasted work.
  options.sorted = false;
  I_KWDataContainer* container = nullptr;
  const int result = Req_LIST(0, root.get(), &container, &options);
  if (result == 0 && container && empty) *empty = container->GetCount() == 0;
  delete container;
  return result;
}
