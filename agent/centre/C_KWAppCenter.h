#pragma once
// The agent's single process-wide object: identity, folders, settings and the
// services every subsystem reaches through it. It is created once by
// BootstrapAppCenter and lives until the process ends.
#include <QHash>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <atomic>
#include <cstdint>

#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/I_KWAppCenter.h"

class C_KWReportFile;
class C_KWMetaVaultInfo;
class C_KWDataLoginInfo;
class ValueList;
class CrashHandler;
class CpuLimiter;

// One stored setting: its scope (1 shared, 2 received, 3 default, 4 volatile) and value.
struct SettingEntry {
  int32_t scope = 0;
  QString value;
};

class C_KWAppCenter : public I_KWAppCenter, public I_KWCommandReceive {
 public:
  C_KWAppCenter();
  ~C_KWAppCenter() override;
  C_KWAppCenter(const C_KWAppCenter&) = delete;
  C_KWAppCenter& operator=(const C_KWAppCenter&) = delete;

  bool Init(uint32_t flags, uint8_t component, const QString& appName, const QString& clientName,
            const QString& exeName, const QString& version, const GateUrlTable* gateUrls,
            const QString& releaseId, const QString& logBaseName, int32_t instanceKind,
            const QString& appClsid, const QString& dataDir, const QString& installDir) override;
  bool InitFromCustoFile(uint32_t flags, uint8_t component, CustoSettings* custo) override;
  void SetNames(const QString& exeName, const QString& name2, const QString& name3) override;
  void SetInstallDir(const QString& dir) override;
  void SetDataDir(const QString& dir) override;
  void SetTempDir(const QString& dir) override;
  void SetCacheDir(const QString& dir) override;
  QString GetInstallDir() const override { return m_installDir; }
  QString GetDataDir() const override { return m_dataDir; }
  QString GetTempDir() const override { return m_tempDir; }
  QString GetLogDir() const override { return m_logDir; }
  QString GetDownloadDir() const override { return m_downloadDir; }
  QString GetBackupDir() const override { return m_backupDir; }
  QString GetInstallFilesDir() const override { return m_installFilesDir; }
  QString GetResourceRoot() const override { return m_resourceRoot; }
  QString GetCacheDir() const override { return m_cacheDir; }
  QString GetRecoverDir() const override { return m_recoverDir; }
  QString GetAppName() const override { return m_appName; }
  QString GetClientName() const override { return m_clientName; }
  QString GetExeName() const override { return m_exeName; }
  QString GetInitialExeName() const override { return m_initialExeName; }
  QString GetName3() const override { return m_name3; }
  QString GetName2() const override { return m_name2; }
  QString GetVersion() const override { return m_version; }
  QString GetBuildBanner() const override;
  QString GetComponentName() const override { return m_componentName; }
  uint32_t GetVersionTag() const override;
  int32_t GetInstanceKind() const override { return m_instanceKind; }
  bool IsConfigCfgMissing() const override { return m_configCfgMissing; }
  bool IsUpdateAllowed() const override { return m_updateAllowed; }
  bool IsMemoryMode() const override { return m_memoryMode; }
  void SetMemoryMode() override { m_memoryMode = true; }
  bool IsPlainFolderMode() const override { return m_plainFolderMode; }
  void SetPlainFolderMode(bool on) override { m_plainFolderMode = on; }
  bool CheckVersion(const QString& url) override;
  C_KWCommandSwitch* GetCommandSwitch() const override { return m_commandSwitch; }
  C_KWCancelManager* GetCancelManager() const override { return m_cancelManager; }
  C_KWMailAgentConnector* GetMailAgentConnector() const override { return m_mailAgentConnector; }
  C_KWReportManager* GetReportManager() const override { return m_reportManager; }
  I_KWClientFactory* GetClientFactory() const override { return m_clientFactory; }
  void SetSetting(const QString& name, const QString& value, int32_t scope) override;
  QString GetSetting(const QString& name) const override;
  QHash<QString, QString> GetSettingsOfScope(int32_t scope) const override;
  void SaveLocalConfig(bool releaseBroadcast) override;
  void LoadLocalConfig(bool quiet) override;
  bool LoadConfigCfg() override;
  bool HasSetting(const QString& name) const override;
  QString GetOption(const QString& key) override;
  CustoSettings* GetCustoFile() const override { return m_custo; }
  int32_t GetCpuUsage() const override;
  int32_t GetCpuTimerPeriod() const override;
  int32_t GetCpuTarget() const override;
  void SetCpuTarget(int32_t percent) override;
  ConnectionState* GetConnectionState() const override { return m_connectionState; }
  QString GetGateUrl(int32_t index) const override;
  QString GetReleaseId() override;
  void SetGateUrls(const GateUrlTable* table) override;
  void SetReleaseId(const QString& releaseId) override { m_releaseId = releaseId; }
  I_KWMetaVaultInfo* GetMetaVaultInfo() override;

  // The command-receiver side: answers the settings command 10188 and passes
  // every command on.
  bool ReceiveCommand(const I_KWCommand* command);
  bool Receive(const I_KWCommand* command) override;

  void SetLogDir(const QString& dir);
  void SetDownloadDir(const QString& dir);
  void SetBackupDir(const QString& dir);
  QString ReadUserRegistryValue(const QString& name) const;

  // Creates the report manager and the log files; installs the manager as the log sink.
  void SetupLogs(const QString& baseName);
  // Creates the CPU limiter with the target of the speed profile and starts its timer.
  void ApplySpeedProfile();

 private:
  void ResetMembers();
  void CreateCommandSwitch();
  void CreateMailAgentConnector();
  bool EnsureFolders();
  // Creates the options list on "options.txt" and answers its "NoUpdate" value.
  QString LoadOptions();
  void RestoreLocalConfig();
  // Whether the service client holds a current login record.
  bool HasCurrentLogin() const;
  // Keeps the crash report's login name in step with the "LoginInfo" setting.
  void NoteLoginInfo(const QString& serialized);

  C_KWCommandSwitch* m_commandSwitch = nullptr;
  C_KWCancelManager* m_cancelManager = nullptr;
  C_KWReportManager* m_reportManager = nullptr;
  C_KWReportFile* m_logFiles[8] = {};
  CrashHandler* m_crashHandler = nullptr;
  ValueList* m_options = nullptr;
  QString m_releaseId;
  GateUrlTable* m_gateUrls = nullptr;
  QString m_registryReleaseId;
  bool m_updateAllowed = false;
  bool m_memoryMode = false;
  bool m_configCfgMissing = false;
  bool m_plainFolderMode = false;
  std::atomic<bool> m_settingsRequestAnswered{false};
  QString m_installDir, m_dataDir, m_tempDir, m_logDir, m_backupDir, m_recoverDir,
      m_installFilesDir, m_downloadDir, m_resourceRoot, m_cacheDir;
  QString m_appName, m_exeName, m_initialExeName, m_name3, m_name2, m_version, m_clientName,
      m_componentName, m_appClsid;
  int32_t m_instanceKind = 0;
  C_KWMetaVaultInfo* m_metaVaultInfo = nullptr;
  QMutex m_metaVaultMutex;
  I_KWClientFactory* m_clientFactory = nullptr;
  C_KWMailAgentConnector* m_mailAgentConnector = nullptr;
  ConnectionState* m_connectionState = nullptr;
  CpuLimiter* m_cpuLimiter = nullptr;
  CustoSettings* m_custo = nullptr;
  QHash<QString, SettingEntry> m_settings;
  QHash<QString, QString> m_lastSent;
  std::atomic<bool> m_broadcastHeld{true};
  std::atomic<bool> m_closing{false};
  QMutex m_fileMutex;
  mutable QReadWriteLock m_settingsLock;
  QMutex m_sentMutex;
  QMutex m_saveMutex;
  // Guards the options list pointer: a reload swaps in a fresh list.
  QMutex m_optionsMutex;
  bool m_loading = false;
};

// The centre this library booted, or null before a successful bootstrap; the
// rest of the agent reaches it as GetAppCenter's interface.
C_KWAppCenter* TheAppCenter();

// Destroys the booted centre (it unpublishes itself first); a later bootstrap
// makes a new one.
void ShutdownAppCenter();

// Boots the application centre once per process from "CoreConf.ini" in the base dir.
void BootstrapAppCenter(uint8_t component, uint32_t flags, const QString& baseDir);

// Reads "CoreConf.ini" of the base dir (or of the customization folder); the
// path read is handed back. The caller owns the result; null when unreadable.
CustoSettings* LoadCoreConfig(const QString& baseDir, QString& path);
void FindCustomizationFolder(QString& folder, QString& path);

// The process's current login record (owned by the service client), or null.
C_KWDataLoginInfo* CurrentLogin();
bool HasNoCurrentLogin();
void SetCurrentLogin(C_KWDataLoginInfo* record);

// Backslashes become "/" and a final "/" is added when missing.
void NormalizeDirPath(QString& path);

// The system's temp folder with "/" separators and a final "/", computed once.
QString LongTempPath();

// Replaces the characters a file name cannot hold by "_" ("/" stays).
void SanitizeFileName(QString& name);

// Path free functions; they rely on a successful bootstrap.
QString AppDataDir();
QString AppInstallDir();
QString AppInstallFilesDir();
QString AppTempDir();
QString AppName();
QString AppInitialExeName();
QString AppExeName();
QString AppClientName();
QString AppVersion();
QString AppReleaseId();
QString AppName3();
QString AppName2();
QString AppBackupDir();
QString AppCacheDir();
