/*
 * Boots, serves and tears down the process-wide centre. BootstrapAppCenter finds and loads
 * CoreConf.ini, creates and publishes the object, then hands the configuration to
 * InitFromCustoFile, which turns it into arguments for Init. Init fixes the names first, derives
 * the folders from them, and then starts logs, gate addresses, command switch, crash handling and
 * connection state, several of them only when their flag bit is set. Callbacks installed along the
 * way look the centre up again on each call instead of holding a pointer to it. The destructor
 * undoes this in an order set by which service still uses which, so a new service needs a place in
 * both sequences.
 */
#include "agent/centre/C_KWAppCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>
#include <atomic>
#include <cstdio>

#include "agent/centre/CrashHandler.h"
#include "agent/centre/VersionCheck.h"
#include "agent/commands/C_KWCancelManager.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWMailAgentConnector.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/C_KWReportFile.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/I_KWClientFactory.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWMessageBox.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/CurlGlobal.h"
#include "agent/commands/C_KWNet.h"
#include "agent/commands/C_KWServer.h"
#include "agent/protocol/GateUrlTable.h"
#include "agent/records/CoreConf.h"
#include "agent/protocol/CryptBuffer.h"
#include "agent/records/CustoSettings.h"
#include "agent/foundation/VersionTag.h"
#include "agent/stores/C_KWDataContainer.h"
#include "agent/selection/KWSelectionClasses.h"
#include "agent/stores/C_KWMetaVaultInfo.h"
#include "agent/foundation/CpuLimiter.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/SystemReport.h"
#include "agent/protocol/C_KWZip.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "platform/WindowsUser.h"

namespace {

// Owning pointer to the booted centre. BootstrapAppCenter sets it together with the interface
// pointer given to SetAppCenter, and the destructor clears both, so the two must change together.
C_KWAppCenter* g_appCenter = nullptr;

// Both members point at string literals, so an entry can be copied and kept without any ownership.
struct ComponentEntry {
  const char* name;
  const char* logBase;
};

// Maps a component number to the name used for its Tmp subfolder and to the prefix of its log
// files. The two can differ: 14 gives "KWShellBadge" but logs under "logShellBadge". A number
// without a case, such as 13, gives "KWUnknown" and an empty prefix, and with an empty prefix the
// log files are named by their suffix alone, for instance "_Short.log".
ComponentEntry ComponentOf(uint8_t component) {
  switch (component) {
    case 1:
      return {"KWComponent", ""};
    case 2:
      return {"KWSave", ""};
    case 3:
      return {"KWDiskSys", "KWDiskSys"};
    case 4:
      return {"KWUpload", ""};
    case 5:
      return {"KWBastionGate", ""};
    case 6:
      return {"KWCrypto", ""};
    case 7:
      return {"KWCompiler", "KWCompiler"};
    case 8:
      return {"KWFramework", "KWFramework"};
    case 9:
      return {"KWFleetdisk", "KWFleetdisk"};
    case 10:
      return {"KWMediaplaza", "KWMediaplaza"};
    case 11:
      return {"KWMailAgent", "KWMailAgent"};
    case 12:
      return {"KWWebProbe", "KWWebProbe"};
    case 14:
      return {"KWShellBadge", "logShellBadge"};
    case 15:
      return {"KWBackup", "KWBackup"};
    case 18:
      return {"KWWebTailor", "KWWebTailor"};
    case 20:
      return {"KWUnknown", "KWSC"};
    case 23:
      return {"KWBrandForge", "KWBrandForge"};
    default:
      return {"KWUnknown", ""};
  }
}

// The message box of an invalid core configuration: a warning with one OK button.
void ShowInvalidConfig(const QString& caption, const QString& text) {
  KWMessageBox box;
  box.SetCaption(caption);
  box.SetText(text);
  box.SetIcon(3);
  box.SetButtons(1);
  box.ShowMessageBox();
}

// Reads one text value of a registry key; empty when the key or value is missing.
QString ReadRegistryText(RootKey root, const QString& subKey, const QString& name) {
  C_KWRegistry registry;
  QString text;
  // Any one of the three answers is enough to go on to the query. A missing key and an empty value
  // look the same to callers, because both come back as an empty text.
  if (registry.Open(root, subKey) || registry.IsOpen() || registry.IsOpen32()) {
    bool found = false;
    text = registry.QueryString(name, found);
  }
  registry.Close();
  return text;
}

// The system-wide setting of organisation "Norvane", application "Hoardline".
QString ReadCustomizationFolderSetting() {
  return ReadRegistryText(RootKey::LocalMachine, "SOFTWARE\\Norvane\\Hoardline",
                          "CustomizationFolder");
}

// The process's current login record: set by the service client after a
// successful login; it stays owned there.
std::atomic<C_KWDataLoginInfo*> g_currentLogin{nullptr};

}  // namespace

C_KWAppCenter* TheAppCenter() { return g_appCenter; }

// Deleting a null pointer does nothing, so this may be called before a successful bootstrap or
// twice in a row.
void ShutdownAppCenter() {
  // The destructor unpublishes the centre and clears the pointer first.
  delete g_appCenter;
  g_appCenter = nullptr;
}

// The atomic protects the pointer only, not the record behind it, so a caller must not keep the
// result beyond the time its owner keeps the record alive.
C_KWDataLoginInfo* CurrentLogin() { return g_currentLogin; }
bool HasNoCurrentLogin() { return g_currentLogin == nullptr; }
void SetCurrentLogin(C_KWDataLoginInfo* record) { g_currentLogin = record; }

bool C_KWAppCenter::HasCurrentLogin() const { return !HasNoCurrentLogin(); }

// The base dir must already end in "/", because the file name is simply appended: "C:/App/" gives
// "C:/App/CoreConf.ini". The path is filled in before loading, so the caller can name the file
// even when loading fails.
CustoSettings* LoadCoreConfig(const QString& baseDir, QString& path) {
  path = baseDir + "CoreConf.ini";
  QString folder = baseDir;
  FindCustomizationFolder(folder, path);
  return LoadCoreConf(folder);
}

// Changes both arguments or neither. They keep the caller's values when the registry setting is
// empty or when its folder holds no CoreConf.ini, so a stale setting falls back to the base dir.
void FindCustomizationFolder(QString& folder, QString& path) {
  QString custom = ReadCustomizationFolderSetting();
  if (custom.isEmpty()) return;
  QString file = custom + "/CoreConf.ini";
  if (QFileInfo::exists(file)) {
    folder = custom;
    path = file;
  }
}

// "C:\Data" becomes "C:/Data/", and a path already in that form is left as it is. Code in this
// class appends file and folder names directly, so it relies on the final "/". An empty text
// becomes "/", so callers that treat empty as unset must test before calling.
void NormalizeDirPath(QString& path) {
  path.replace('\\', '/');
  if (!path.endsWith('/')) path += '/';
}

QString LongTempPath() {
  // Initialisation of a function-local static runs once even when several threads arrive together.
  // A later change of the system's temp folder is not noticed.
  static const QString path = [] {
    QString p = QDir::tempPath();
    NormalizeDirPath(p);
    return p;
  }();
  return path;
}

// Each character is replaced one for one, so the length stays the same: "a:b?.txt" becomes
// "a_b_.txt". Different names can end up equal, as "a:b" and "a?b" both give "a_b", so the result
// is not a unique key.
void SanitizeFileName(QString& name) {
  for (QChar c : {QChar('?'), QChar('\\'), QChar('*'), QChar('<'), QChar('>'), QChar('|'),
                  QChar(':'), QChar('"')})
    name.replace(c, '_');
}

QString AppDataDir() { return GetAppCenter()->GetDataDir(); }
QString AppInstallDir() { return GetAppCenter()->GetInstallDir(); }
QString AppInstallFilesDir() { return GetAppCenter()->GetInstallFilesDir(); }
QString AppTempDir() { return GetAppCenter()->GetTempDir(); }
QString AppName() { return GetAppCenter()->GetAppName(); }
QString AppInitialExeName() { return GetAppCenter()->GetInitialExeName(); }
QString AppExeName() { return GetAppCenter()->GetExeName(); }
QString AppClientName() { return GetAppCenter()->GetClientName(); }
QString AppVersion() { return GetAppCenter()->GetVersion(); }
QString AppReleaseId() { return GetAppCenter()->GetReleaseId(); }
QString AppName3() { return GetAppCenter()->GetName3(); }
QString AppName2() { return GetAppCenter()->GetName2(); }
QString AppBackupDir() { return GetAppCenter()->GetBackupDir(); }
QString AppCacheDir() { return GetAppCenter()->GetCacheDir(); }

C_KWAppCenter::C_KWAppCenter() {
  ResetMembers();
  // A container's text names its record file: the object factory can make one.
  C_KWDataContainer::RegisterWithFactory();
  // So do the texts of filters, selections' groups, restore sets and child statistics.
  RegisterSelectionClasses();
}

// Sets the pointers to null without deleting anything, so it suits only a freshly constructed
// object; on a running centre it would leak every service.
void C_KWAppCenter::ResetMembers() {
  m_commandSwitch = nullptr;
  m_cancelManager = nullptr;
  m_reportManager = nullptr;
  for (auto*& f : m_logFiles) f = nullptr;
  m_crashHandler = nullptr;
  m_options = nullptr;
  m_gateUrls = nullptr;
  m_metaVaultInfo = nullptr;
  m_clientFactory = nullptr;
  m_mailAgentConnector = nullptr;
  m_connectionState = nullptr;
  m_cpuLimiter = nullptr;
  m_custo = nullptr;
  m_memoryMode = false;
  m_configCfgMissing = false;
  m_plainFolderMode = false;
  m_settingsRequestAnswered = false;
  m_loading = false;
  // "-" means the registry has not been asked yet; GetReleaseId tells it apart from an empty text,
  // which means asked and nothing found.
  m_registryReleaseId = "-";
  m_broadcastHeld = true;
  // The client and application names are still empty here, so the update permission worked out
  // inside this call is provisional. Init computes it again once the names are known.
  SetInstallDir(QCoreApplication::applicationDirPath());
}

void C_KWAppCenter::SetNames(const QString& exeName, const QString& name2, const QString& name3) {
  m_exeName = exeName;
  m_name2 = name2;
  m_name3 = name3;
}

void C_KWAppCenter::SetInstallDir(const QString& dir) {
  m_installDir = dir;
  NormalizeDirPath(m_installDir);
  m_resourceRoot = ":/";
  // Updates are on unless something forbids them: a "noexeupdate" file in the install folder or
  // the exact registry text "no". A missing registry value reads as empty and therefore allows
  // them.
  m_updateAllowed =
      !FileExists(m_installDir + "noexeupdate") && ReadUserRegistryValue("update") != "no";
}

// Derives every folder below the data folder, so it overrides earlier calls of the single folder
// setters. The component name must be set before, since it is part of the temp path: "C:/Data"
// with component 2 gives "C:/Data/Tmp/KWSave/".
void C_KWAppCenter::SetDataDir(const QString& dir) {
  m_dataDir = dir;
  NormalizeDirPath(m_dataDir);
  m_installFilesDir = m_dataDir + "Install Files/";
  m_logDir = m_dataDir + "Log/";
  m_cacheDir = m_dataDir + "cache/";
  m_recoverDir = m_dataDir + "recover/";
  // Comes after the log and cache paths are set because SetTempDir ends by creating all the
  // folders, these included.
  SetTempDir(m_dataDir + "Tmp/" + m_componentName + "/");
  m_configCfgMissing = !FileExists(m_dataDir + "config.cfg");
}

// Not a plain setter: it deletes the Backup tree and the files in Download under the new temp
// folder, so anything left there by an earlier run is lost. A folder below Program Files is
// refused and the default under the data folder is used instead, which is why the data dir has to
// be set first.
void C_KWAppCenter::SetTempDir(const QString& dir) {
  QString programFiles = ProgramFilesFolder();
  if (!programFiles.isEmpty() && dir.toLower().startsWith(programFiles.toLower()))
    m_tempDir = m_dataDir + "Tmp/" + m_componentName + "/";
  else
    m_tempDir = dir;
  NormalizeDirPath(m_tempDir);
  m_backupDir = m_tempDir + "Backup/";
  DeleteFolderTree(m_backupDir);
  m_downloadDir = m_tempDir + "Download/";
  DeleteFolderFiles(m_downloadDir);
  EnsureFolders();
}

void C_KWAppCenter::SetCacheDir(const QString& dir) { m_cacheDir = dir; }

// Log files take their names when SetupLogs runs, so a later change here does not move files that
// are already set up.
void C_KWAppCenter::SetLogDir(const QString& dir) {
  m_logDir = dir;
  NormalizeDirPath(m_logDir);
}
void C_KWAppCenter::SetDownloadDir(const QString& dir) {
  m_downloadDir = dir;
  NormalizeDirPath(m_downloadDir);
}
void C_KWAppCenter::SetBackupDir(const QString& dir) {
  m_backupDir = dir;
  NormalizeDirPath(m_backupDir);
}

// A folder that is empty or cannot be made turns the result false, but the loop goes on so that
// the others still get created. It can be repeated, as existing folders are kept.
bool C_KWAppCenter::EnsureFolders() {
  bool all = true;
  for (const QString& dir :
       {m_dataDir, m_tempDir, m_backupDir, m_logDir, m_downloadDir, m_cacheDir}) {
    if (dir.isEmpty() || !MakePath(dir)) all = false;
  }
  SetFileAttributesHidden(m_dataDir, true, true, false);
  SetFileAttributesHidden(m_cacheDir, true, true, false);
  // The data folder holds the settings file and the logs: its owner only.
  if (!m_dataDir.isEmpty())
    QFile::setPermissions(m_dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
  // Checks again on disk after the attributes and permissions were changed, so true means that all
  // six paths are folders at that moment.
  for (const QString& dir :
       {m_dataDir, m_tempDir, m_backupDir, m_logDir, m_downloadDir, m_cacheDir})
    if (!QFileInfo(dir).isDir()) all = false;
  return all;
}

// The key is built from the client and application names, so answers are meaningful only after
// Init has set them. Missing values come back empty.
QString C_KWAppCenter::ReadUserRegistryValue(const QString& name) const {
  QString key = "Software\\Kestwyn\\" + m_clientName + "\\" + m_appName + "\\";
  return ReadRegistryText(RootKey::CurrentUser, QString::fromLatin1(key.toLatin1()), name);
}

QString C_KWAppCenter::GetBuildBanner() const {
  // The date and time are those at which this source file was compiled, so they do not move when
  // only other sources are rebuilt.
  QString banner = QString::asprintf("Build = %s %s\n", __DATE__, __TIME__);
  banner += "Version = " + m_version + "\n";
  // The "User = " line needs the service client's login record, which does not
  // exist in this build yet: no current login, no user line.
  banner += "ReleaseID = " + m_releaseId + "\n";
  return banner;
}

bool C_KWAppCenter::CheckVersion(const QString& url) { return VersionCheck(url); }

int32_t C_KWAppCenter::GetCpuUsage() const {
  // The limiter reports idle time, so usage is the complement: 80 percent idle gives 20. Without a
  // limiter the result is 0, which a caller cannot tell from a process that is really idle.
  return m_cpuLimiter ? 100 - CpuLimiterIdlePercent() : 0;
}
int32_t C_KWAppCenter::GetCpuTimerPeriod() const { return m_cpuLimiter ? CpuLimiterTimerPeriod() : 0; }
int32_t C_KWAppCenter::GetCpuTarget() const { return m_cpuLimiter ? CpuLimiterTarget() : 0; }
void C_KWAppCenter::SetCpuTarget(int32_t percent) {
  // Without a limiter the new target is dropped, not remembered for one created later.
  if (m_cpuLimiter) SetCpuTargetPercent(percent);
}

void C_KWAppCenter::ApplySpeedProfile() {
  // The old limiter goes first, so the profile can be applied again on a running centre.
  delete m_cpuLimiter;
  m_cpuLimiter = new CpuLimiter();
  const bool normal = StringToBool(GetSetting(QStringLiteral("normal_speed")));
  SetCpuTargetPercent(static_cast<int32_t>(
      StringToInt64(GetSetting(normal ? QStringLiteral("cpu_low") : QStringLiteral("cpu_high")))));
  SetCpuTimerPeriod(500);
  StartCpuTimer();
}

namespace {

// The login name of a serialised login record; the report run of a crash
// carries it from the crashed process.
QString LoginOfRecord(const QString& serialized) {
  // A login carried over by the crash report wins over the record passed in. An empty or
  // unreadable record gives an empty name instead of an error.
  if (const QString* login = CrashReportLogin()) return *login;
  if (serialized.isEmpty()) return QString();
  C_KWDataLoginInfo record;
  return record.Unserialize(serialized) ? record.GetLogin() : QString();
}

// Hands the report code a set of callbacks for connection type, login name, zipping, posting and
// the Windows user. None of them captures the centre; the connection type is looked up on each
// call and is 0 when there is no centre or no connection state.
void InstallReportTransport() {
  KWReportTransport transport;
  transport.connectionType = [] {
    I_KWAppCenter* centre = GetAppCenter();
    ConnectionState* state = centre ? centre->GetConnectionState() : nullptr;
    return state ? state->GetConnectionType() : 0;
  };
  transport.loginOf = LoginOfRecord;
  transport.zipFiles = [](const QStringList& files, const QString& archive) {
    return C_KWZip::ZipFiles(files, archive);
  };
  transport.postForm = [](const QString& url, const QMap<QString, QString>& parts,
                          const QMap<QString, QString>* fields) {
    C_KWNet net;
    // The reply is needed only to satisfy the call and is dropped, so the sender of a report
    // learns nothing about the outcome here.
    QString reply;
    net.RequestForm(0, url, &parts, fields, QString(), reply, QString(), false);
  };
  transport.windowsUserName = [] { return QString::fromStdString(plat::GetWindowsUserName()); };
  KWSetReportTransport(std::move(transport));
}

}  // namespace

void C_KWAppCenter::NoteLoginInfo(const QString& serialized) {
  if (m_crashHandler) CrashHandler::SetReportLogin(LoginOfRecord(serialized));
}

QString C_KWAppCenter::GetGateUrl(int32_t index) const {
  return m_gateUrls ? m_gateUrls->GetUrl(index) : QString();
}

QString C_KWAppCenter::GetReleaseId() {
  // The registry is read on first use and the answer is kept for the life of the centre. A
  // non-empty registry value takes precedence over the configured release id.
  if (m_registryReleaseId == "-") m_registryReleaseId = ReadUserRegistryValue("releaseID_new");
  return m_registryReleaseId.isEmpty() ? m_releaseId : m_registryReleaseId;
}

// Stores its own copy, so the caller's table may be a local, as in InitFromCustoFile. A null table
// leaves the current addresses in place. The names must be set before, because the server override
// is read from a registry key built from them.
void C_KWAppCenter::SetGateUrls(const GateUrlTable* table) {
  if (!table) return;
  delete m_gateUrls;
  m_gateUrls = new GateUrlTable(*table);
  QString server = ReadUserRegistryValue("server_data_new");
  if (!server.isEmpty()) {
    if (!server.endsWith('/')) server += '/';
    QString base = m_gateUrls->GetBaseUrl();
    for (int i = 0; i < 8; ++i) {
      QString url = m_gateUrls->GetUrl(i);
      // Only the part equal to the base address is exchanged: with base "B/" and registry text
      // "S", first completed to "S/", the address "B/ping" becomes "S/ping". An address that does
      // not contain the base, such as a separately configured login address, stays unchanged.
      url.replace(base, server, Qt::CaseSensitive);
      m_gateUrls->SetUrl(i, url);
    }
  }
  // An installation set up for plain http may be asked in http at these
  // addresses; every other request is https.
  C_KWNet::NameHttpAddress(m_gateUrls->GetBaseUrl());
  // Runs after the replacement above, so the addresses registered are the ones that will really be
  // requested.
  for (int i = 0; i < 8; ++i) C_KWNet::NameHttpAddress(m_gateUrls->GetUrl(i));
  if (CustoSettings* custo = GetCustoFile()) C_KWNet::NameHttpAddress(custo->GetString("SERVER_GET_3G_URL"));
  if (KWLogWanted(2)) {
    // The order of the labels is the meaning of the table's indexes: 1 is used for crash reports,
    // 3 for the ping probe and 7 for the login address.
    static const char* const prefixes[8] = {
        "@@@ URL BastionGate : ", "@@@ URL Debug\t\t : ",   "@@@ URL Update\t\t : ",
        "@@@ URL Ping\t\t : ",    "@@@ URL Watchpost\t : ", "@@@ URL Download\t : ",
        "@@@ URL Upload\t\t : ",  "@@@ URL Login\t\t : "};
    for (int i = 0; i < 8; ++i) KWLog(2, 1, 0, prefixes[i] + m_gateUrls->GetUrl(i) + " @@@");
    KWLog(2, 1, 0, QString("@@@ Build ") + __DATE__ + " " + __TIME__ + " @@@");
  }
}

I_KWMetaVaultInfo* C_KWAppCenter::GetMetaVaultInfo() {
  // Records may be built for a vault on any thread: the first use is guarded.
  QMutexLocker lock(&m_metaVaultMutex);
  if (!m_metaVaultInfo) m_metaVaultInfo = new C_KWMetaVaultInfo();
  // The object stays owned by the centre and is deleted in its destructor, so callers must not
  // delete it.
  return m_metaVaultInfo;
}

uint32_t C_KWAppCenter::GetVersionTag() const { return VersionTag::GetDefault(); }

// ---- start-up and shutdown ----

void C_KWAppCenter::SetupLogs(const QString& baseName) {
  m_reportManager = new C_KWReportManager();
  m_reportManager->SetVersionTag(VersionTag::GetDefault());
  struct FileSpec {
    const char* suffix;
    uint32_t mask;
    uint64_t maxSize;
  };
  // The array position is also the index in m_logFiles, and slot 7 is left for the optional Http
  // file. Sizes are in bytes: 5242880 is 5 MiB and 524288 is 512 KiB.
  static const FileSpec specs[7] = {{".log", 0, 5242880},
                                    {"_Short.log", 0x1000000, 2097152},
                                    {"_GUI.log", 32, 1048576},
                                    {"_Network.log", 128, 1048576},
                                    {"_Install.log", 0x800000, 524288},
                                    {"_Upgrade.log", 4, 524288},
                                    {"_System.log", 64, 524288}};
  QString base = m_logDir + baseName;
  for (int i = 0; i < 7; ++i)
    m_logFiles[i] = new C_KWReportFile(base + specs[i].suffix, i == 1 ? 2 : 5, false, specs[i].mask,
                                       specs[i].maxSize, true);
  m_logFiles[0]->SetExclusionMask(0);
  // The options have to be loaded before this point, as both the level and the Http file depend on
  // them; Init therefore calls LoadOptions first.
  m_reportManager->SetLevel(LogLevelFromOption(GetOption("LogLevel")));
  for (int i = 0; i < 7; ++i) m_reportManager->AddTarget(m_logFiles[i]);
  if (GetOption("LogHttpJson") == "YES") {
    m_logFiles[7] = new C_KWReportFile(base + "_Http.json", 5, false, 0x2000000, 5242880, false);
    m_reportManager->AddTarget(m_logFiles[7]);
  }
  KWSetCommandLogLevel(m_reportManager->GetLevel());
  // Every KWLog line of the agent now reaches the report manager, under the level rule.
  KWSetLogSink([](int level, uint32_t category, uint32_t tag, const QString& text) {
    I_KWAppCenter* centre = GetAppCenter();
    C_KWReportManager* manager = centre ? centre->GetReportManager() : nullptr;
    // A line passes when its level is not above the manager's: at manager level 2, levels 1 and 2
    // are written and 3 is dropped. Without a published centre or a manager the line is dropped
    // quietly.
    if (manager && manager->GetLevel() >= level) manager->Log(text, level, category, tag);
  });
}

void C_KWAppCenter::CreateCommandSwitch() {
  m_commandSwitch = new C_KWCommandSwitch();
  KWSetCommandSwitch(m_commandSwitch);
  // The cast selects the receiver base of this object, whose address can differ from that of the
  // whole object. The destructor uses the same cast to remove exactly this entry.
  m_commandSwitch->AddReceiver(static_cast<I_KWCommandReceive*>(this), 2);
  m_commandSwitch->RegisterCommandID(CMD_SETTINGS_FROM_CLIENT, static_cast<I_KWCommandReceive*>(this));
}

void C_KWAppCenter::CreateMailAgentConnector() {
  m_mailAgentConnector = new C_KWMailAgentConnector();
}

// Takes ownership of the configuration; the destructor deletes it. The data and install dirs are
// passed on empty, so Init derives the data folder from the names and keeps the install folder
// already set.
bool C_KWAppCenter::InitFromCustoFile(uint32_t flags, uint8_t component, CustoSettings* custo) {
  m_custo = custo;
  // The toolkit key of the encryption tools may be overridden per installation.
  ApplyCryptSettings(m_custo);
  auto CustoString = [this](const char* name) { return m_custo->GetString(name); };
  QString appName = CustoString("APP_NAME");
  QString exeName = CustoString("EXE_NAME");
  QString clientName = CustoString("CLIENT_NAME");
  QString releaseId = CustoString("RELEASE_ID");
  QString clsid = CustoString("APP_CLSID");
  QString version = CustoString("VERSION_NUMBER");
  GateUrlTable table(CustoString("SERVER_URL"));
  QString loginUrl = CustoString("SERVER_LOGIN_URL");
  if (!loginUrl.isEmpty()) table.SetUrl(7, loginUrl);
  VersionTag::SetDefault(component, 0);
  QString logBase = ComponentOf(component).logBase;
  int32_t instanceKind = 1;
  // The mail agent swaps names: with APP_NAME "A" and EXE_NAME "B" it runs with exe name "A" and
  // application name "MailAgent". The application name is part of the default data folder and of
  // the registry key, so these components get their own of each.
  if (component == 11) {
    exeName = appName;
    appName = "MailAgent";
  } else if (component == 14) {
    appName = "KWShellBadge";
    instanceKind = 2;
  }
  return Init(flags, component, appName, clientName, exeName, version, &table, releaseId, logBase,
              instanceKind, clsid, QString(), QString());
}

// The order of the steps matters: names before folders and registry reads, options before logs,
// logs before the gate addresses are logged. The flag bits are 0x1 crash handler, 0x2 logs, 0x4
// command switch, 0x10 CPU limiter and 0x20 mail agent connector. The result tells only whether
// the folders exist; a failing libcurl start is logged and does not change it.
bool C_KWAppCenter::Init(uint32_t flags, uint8_t component, const QString& appName,
                         const QString& clientName, const QString& exeName, const QString& version,
                         const GateUrlTable* gateUrls, const QString& releaseId,
                         const QString& logBaseName, int32_t instanceKind, const QString& appClsid,
                         const QString& dataDir, const QString& installDir) {
  VersionTag::SetDefault(component, 0);
  m_componentName = ComponentOf(component).name;
  m_appClsid = appClsid;
  // Keeps m_custo non-null when Init is called directly without a configuration.
  if (!m_custo) m_custo = new CustoSettings(nullptr);
  if (!installDir.isEmpty()) SetInstallDir(installDir);
  m_appName = appName;
  m_clientName = clientName;
  m_exeName = exeName;
  m_initialExeName = exeName;
  m_version = version;
  SetReleaseId(releaseId);
  // Has to exist before the login hook and the connection type detector are asked from it. The
  // destructor also takes a non-null factory as the sign that libcurl was initialised.
  m_clientFactory = new C_KWGenericFactory();
  // The login hook of the service client: the generic factory makes none.
  C_KWServer::SetLoginHook(m_clientFactory->CreateLoginHook());
  m_instanceKind = instanceKind;
  QString data = dataDir;
  if (data.isEmpty()) data = UserDataRoot() + m_clientName + "/" + m_appName + "/";
  SetDataDir(data);
  bool result = EnsureFolders();
  QString noUpdate;
  if (FileExists(m_installDir + "options.txt")) noUpdate = LoadOptions();
  if (flags & 0x2) SetupLogs(logBaseName);
  SetGateUrls(gateUrls);
  if (flags & 0x4) CreateCommandSwitch();
  if (flags & 0x10) ApplySpeedProfile();
  // Created with or without flag 0x4, so the switch passed in may be null. It must follow
  // CreateCommandSwitch to get the real one.
  m_cancelManager = new C_KWCancelManager(m_commandSwitch);
  KWSetCancelManager(m_cancelManager);
  // Repeats the test of SetInstallDir now that the registry key can be built from the real names,
  // and adds the "NoUpdate" option, which blocks updates only when it reads exactly "YES".
  m_updateAllowed = noUpdate != "YES" && !FileExists(m_installDir + "noexeupdate") &&
                    ReadUserRegistryValue("update") != "no";
  InstallReportTransport();
  if (flags & 0x1) {
    m_crashHandler = new CrashHandler();
    // The debug address is taken as it is now, so this must stay after SetGateUrls; a later change
    // of the table does not reach the crash handler.
    CrashHandler::SetCrashInfo(m_logDir, GetGateUrl(1));
    CrashHandler::PrepareReportRun(component, flags, m_installDir);
    NoteLoginInfo(GetSetting(QStringLiteral("LoginInfo")));
  }
  SystemReport().Write();
  if (!CurlGlobalInit()) {
    KWLog(1, 0x800, 0, "   -Error-C_KWAppCenter::Init > Curl bad init : retry");
    if (!CurlGlobalInit())
      KWLog(1, 0x800, 0, "   -Error-C_KWAppCenter::Init > Curl bad init !");
  }
  m_connectionState = new ConnectionState();
  // Changes go out through the published centre's switch, as long as there is one.
  m_connectionState->SetAnnouncer([](uint32_t commandId, int value) {
    I_KWAppCenter* centre = GetAppCenter();
    C_KWCommandSwitch* commandSwitch = centre ? centre->GetCommandSwitch() : nullptr;
    // A state change that arrives during shutdown or without flag 0x4 finds no switch and is
    // dropped.
    if (!commandSwitch) return;
    C_KWCommand command(commandId);
    command.AddUShort(static_cast<uint16_t>(value));
    commandSwitch->Send(&command);
  });
  // The probe pings the service's ping address; in the busy state it logs in
  // again with the stored login record.
  m_connectionState->SetProbes(
      [](QString& reply) {
        I_KWAppCenter* centre = GetAppCenter();
        const QString url = centre ? centre->GetGateUrl(3) : QString();
        C_KWNet net;
        return net.RequestForm(0, url, nullptr, nullptr, QString(), reply, QString(), false);
      },
      [] {
        C_KWServer server;
        return server.Login(nullptr);
      });
  m_connectionState->SetTypeDetector(m_clientFactory->CreateConnectionTypeDetector());
  if (flags & 0x10) {
    delete m_cpuLimiter;
    m_cpuLimiter = new CpuLimiter();
    SetCpuTimerPeriod(500);
    StartCpuTimer();
  }
  if (flags & 0x20) CreateMailAgentConnector();
  return result;
}

C_KWAppCenter::~C_KWAppCenter() {
  m_closing = true;
  // Runs first, while settings, switch and logs all still exist.
  SaveLocalConfig(false);
  KWLog(2, 0x2000, 1, "Last reportable closing ...");
  // From here on the switch no longer delivers commands to an object that is being destroyed.
  if (m_commandSwitch) m_commandSwitch->RemoveReceiver(static_cast<I_KWCommandReceive*>(this));
  // The connector stops its agent and leaves the switch: both still reachable.
  delete m_mailAgentConnector;
  m_mailAgentConnector = nullptr;
  // The process-wide hooks point at this centre's services only when it is the
  // published one; they are cleared before those services go.
  const bool published = g_appCenter == this;
  if (published) {
    KWSetLogSink({});
    if (m_commandSwitch) KWSetCommandSwitch(nullptr);
    // Callers test GetAppCenter for null: they must not reach a destroyed centre.
    SetAppCenter(nullptr);
    g_appCenter = nullptr;
  }
  // The manager's flushing thread writes to the log files: it ends first.
  delete m_reportManager;
  m_reportManager = nullptr;
  for (auto*& file : m_logFiles) {
    delete file;
    file = nullptr;
  }
  delete m_commandSwitch;
  m_commandSwitch = nullptr;
  // The cancel manager receives from the switch: it goes once the switch has stopped.
  if (m_cancelManager && KWGetCancelManager() == m_cancelManager) KWSetCancelManager(nullptr);
  delete m_cancelManager;
  m_cancelManager = nullptr;
  // The connection state's thread reads options: the list goes after it.
  delete m_connectionState;
  m_connectionState = nullptr;
  {
    // The lock keeps a reader of the options from meeting the list half deleted; the null left
    // behind tells later readers that it is gone.
    QMutexLocker lock(&m_optionsMutex);
    delete m_options;
    m_options = nullptr;
  }
  delete m_cpuLimiter;
  m_cpuLimiter = nullptr;
  delete m_custo;
  m_custo = nullptr;
  delete m_metaVaultInfo;
  m_metaVaultInfo = nullptr;
  delete m_gateUrls;
  m_gateUrls = nullptr;
  // The crash handlers stay installed; the object only marks that they are.
  delete m_crashHandler;
  m_crashHandler = nullptr;
  if (m_clientFactory) CurlGlobalCleanup();  // only a centre that ran Init initialised libcurl
  delete m_clientFactory;
  m_clientFactory = nullptr;
}

void BootstrapAppCenter(uint8_t component, uint32_t flags, const QString& baseDirArg) {
  // A second call changes nothing, even with other arguments; ShutdownAppCenter has to run first.
  if (g_appCenter) return;
  // Separators are made "/" before the folder is looked for: a path written
  // with backslashes names no folder here otherwise.
  QString baseDir = baseDirArg;
  baseDir.replace('\\', '/');
  // An empty or missing folder falls back to the folder of the running program.
  if (baseDir.isEmpty() || !QFileInfo(baseDir).isDir())
    baseDir = QCoreApplication::applicationDirPath();
  NormalizeDirPath(baseDir);
  QString path;
  CustoSettings* custo = LoadCoreConfig(baseDir, path);
  if (!custo || !custo->GetErrorText().isEmpty()) {
    QString text = "Invalid file " + path;
    if (custo) {
      text += "\n" + custo->GetErrorText();
      // On this path no centre takes the configuration over, so it is freed here. g_appCenter
      // stays null, and callers can tell a failed boot by that.
      delete custo;
    }
    ShowInvalidConfig("Invalid Core configuration.", text);
    return;
  }
  g_appCenter = new C_KWAppCenter();
  // Published before initialisation because the log sink and other callbacks installed by Init
  // find their services through GetAppCenter; otherwise log lines written during start-up would be
  // dropped.
  SetAppCenter(g_appCenter);
  // Replaces the program folder set by the constructor, and must precede the next call, which
  // looks for options.txt and "noexeupdate" there.
  g_appCenter->SetInstallDir(baseDir);
  g_appCenter->InitFromCustoFile(flags, component, custo);
}
