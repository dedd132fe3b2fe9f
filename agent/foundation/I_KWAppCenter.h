#pragma once
// The interface through which every part of the agent reaches the process-wide
// application centre: folders, identity, settings and the shared services.
#include <QHash>
#include <QString>
#include <cstdint>

class C_KWCommandSwitch;
class C_KWCancelManager;
class C_KWMailAgentConnector;
class C_KWReportManager;
class I_KWClientFactory;
class CustoSettings;
class ConnectionState;
class GateUrlTable;
class I_KWMetaVaultInfo;

class I_KWAppCenter {
 public:
  virtual ~I_KWAppCenter() = default;

  virtual bool Init(uint32_t flags, uint8_t component, const QString& appName,
                    const QString& clientName, const QString& exeName, const QString& version,
                    const GateUrlTable* gateUrls, const QString& releaseId,
                    const QString& logBaseName, int32_t instanceKind, const QString& appClsid,
                    const QString& dataDir, const QString& installDir) = 0;
  virtual bool InitFromCustoFile(uint32_t flags, uint8_t component, CustoSettings* custo) = 0;
  virtual void SetNames(const QString& exeName, const QString& name2, const QString& name3) = 0;
  virtual void SetInstallDir(const QString& dir) = 0;
  virtual void SetDataDir(const QString& dir) = 0;
  virtual void SetTempDir(const QString& dir) = 0;
  virtual void SetCacheDir(const QString& dir) = 0;
  virtual QString GetInstallDir() const = 0;
  virtual QString GetDataDir() const = 0;
  virtual QString GetTempDir() const = 0;
  virtual QString GetLogDir() const = 0;
  virtual QString GetDownloadDir() const = 0;
  virtual QString GetBackupDir() const = 0;
  virtual QString GetInstallFilesDir() const = 0;
  virtual QString GetResourceRoot() const = 0;
  virtual QString GetCacheDir() const = 0;
  virtual QString GetRecoverDir() const = 0;
  virtual QString GetAppName() const = 0;
  virtual QString GetClientName() const = 0;
  virtual QString GetExeName() const = 0;
  virtual QString GetInitialExeName() const = 0;
  virtual QString GetName3() const = 0;
  virtual QString GetName2() const = 0;
  virtual QString GetVersion() const = 0;
  virtual QString GetBuildBanner() const = 0;
  virtual QString GetComponentName() const = 0;
  virtual uint32_t GetVersionTag() const = 0;
  virtual int32_t GetInstanceKind() const = 0;
  virtual bool IsConfigCfgMissing() const = 0;
  virtual bool IsUpdateAllowed() const = 0;
  virtual bool IsMemoryMode() const = 0;
  virtual void SetMemoryMode() = 0;
  virtual bool IsPlainFolderMode() const = 0;
  virtual void SetPlainFolderMode(bool on) = 0;
  virtual bool CheckVersion(const QString& url) = 0;
  virtual C_KWCommandSwitch* GetCommandSwitch() const = 0;
  virtual C_KWCancelManager* GetCancelManager() const = 0;
  virtual C_KWMailAgentConnector* GetMailAgentConnector() const = 0;
  virtual C_KWReportManager* GetReportManager() const = 0;
  virtual I_KWClientFactory* GetClientFactory() const = 0;
  virtual void SetSetting(const QString& name, const QString& value, int32_t scope) = 0;
  virtual QString GetSetting(const QString& name) const = 0;
  virtual QHash<QString, QString> GetSettingsOfScope(int32_t scope) const = 0;
  virtual void SaveLocalConfig(bool releaseBroadcast) = 0;
  virtual void LoadLocalConfig(bool quiet) = 0;
  virtual bool LoadConfigCfg() = 0;
  virtual bool HasSetting(const QString& name) const = 0;
  virtual QString GetOption(const QString& key) = 0;
  virtual CustoSettings* GetCustoFile() const = 0;
  virtual int32_t GetCpuUsage() const = 0;
  virtual int32_t GetCpuTimerPeriod() const = 0;
  virtual int32_t GetCpuTarget() const = 0;
  virtual void SetCpuTarget(int32_t percent) = 0;
  virtual ConnectionState* GetConnectionState() const = 0;
  virtual QString GetGateUrl(int32_t index) const = 0;
  virtual QString GetReleaseId() = 0;
  virtual void SetGateUrls(const GateUrlTable* table) = 0;
  virtual void SetReleaseId(const QString& releaseId) = 0;
  // The vault-id registry, made on first use.
  virtual I_KWMetaVaultInfo* GetMetaVaultInfo() = 0;
};

// The process-wide application centre, or null while none is installed. Every
// layer reaches the centre through this interface; only the programs and the
// tests that boot a centre link its implementation.
I_KWAppCenter* GetAppCenter();

// Installs the process-wide centre (null removes it). The centre's boot calls
// it, and a centre being destroyed removes itself.
void SetAppCenter(I_KWAppCenter* centre);
