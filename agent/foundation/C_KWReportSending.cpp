// Sending the logs (and a crash dump) to the service's debug gateway.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>
#include <cstdlib>

#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/I_KWReporter.h"
#include "agent/foundation/KWDateTime.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/SystemReport.h"
#include "agent/foundation/VersionTag.h"
#include "platform/WindowsUser.h"

namespace {

// Guards g_transport, since the hooks may be installed on one thread while another sends a report.
QMutex g_transportMutex;
KWReportTransport g_transport;

// Hands out a copy, so the hooks run without the mutex held and a send already under way keeps the
// set it started with.
KWReportTransport Transport() {
  QMutexLocker lock(&g_transportMutex);
  return g_transport;
}

// A query value: the bytes the gateway has always read stay as they are; what
// would end or break the query (a "&", "#", blank, "%" or a non-ASCII byte) is
// percent-encoded.
QString QueryValue(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value, "-._~!$'()*,:@/"));
}

void Trace(int level, const QString& text) {
  if (KWLogWanted(level)) KWLog(level, 1, 0, text);
}

}  // namespace

void KWSetReportTransport(KWReportTransport transport) {
  QMutexLocker lock(&g_transportMutex);
  g_transport = std::move(transport);
}

// A kind outside the list gives an empty text, which leaves "src" in the query without a value.
QString ReportApplicationId(uint32_t kind) {
  switch (kind) {
    case 1: return QStringLiteral("KWCOMPONENT");
    case 2: return QStringLiteral("KWSAVE");
    case 3: return QStringLiteral("KWDRIVE");
    case 4: return QStringLiteral("KWUPLOAD");
    case 5: return QStringLiteral("KWBASTIONGATE");
    case 8: return QStringLiteral("KWFRAMEWORK");
    case 9: return QStringLiteral("KWFLEETDISK");
    case 10: return QStringLiteral("KWMEDIAPLAZA");
    case 11: return QStringLiteral("KWMAILAGENT");
    case 15: return QStringLiteral("KWBACKUP");
    default: return QString();
  }
}

QString ReportReasonTag(int32_t reason) {
  switch (reason) {
    case 0: return QStringLiteral("_SEND_MANUAL_");
    case 1: return QStringLiteral("_SEND_CRM_");
    case 2: return QStringLiteral("_SEND_CRASH_");
    case 3: return QStringLiteral("_SEND_APP_");
    case 4: return QStringLiteral("_SEND_HTTP_TIMEOUT_");
    default: return QString();
  }
}

// Progress lines go out at level 2, category 64, so they appear when this manager's level is 2 or
// higher and a centre with a report manager is installed.
void C_KWReportManager::LogSendStep(const QString& text) {
  I_KWAppCenter* centre = GetAppCenter();
  if (centre && centre->GetReportManager() && GetLevel() >= 2) Log(text, 2, 64, 0);
}

// Depth-first listing: the files of a folder by name, then each subfolder through a recursive
// call. The folder must end in a slash because names are appended to it directly.
void C_KWReportManager::LogFolderTree(const QString& folder) {
  QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
    LogSendStep(folder + name + QLatin1Char('\n'));
  // Without NoDotAndDotDot the recursion would enter "." and "..", and never end.
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    LogFolderTree(folder + name + QLatin1Char('/'));
}

// Works in a fixed order: connection check, crash limit, fresh SendLog.log, query, system facts
// written to the log, flushing thread stopped, files packed, archive posted. The facts are logged
// before the packing so that the log files can contain them.
void C_KWReportManager::SendLog(const QString& dumpFolder, const QString& url, int32_t reason) {
  I_KWAppCenter* centre = GetAppCenter();
  if (!centre) return;
  const KWReportTransport transport = Transport();
  // This comes before any setting or file is touched, so a send dropped here leaves no crash time
  // behind. Without the hook the send goes on.
  if (transport.connectionType && transport.connectionType() >= 2) return;
  Trace(4, QStringLiteral("C_KWReportManager::SendLog() ") + QString::number(m_crashReportInterval));

  const QString now = NowText();
  // Only reason 2 is limited, and an interval of 0 or less switches the limit off.
  if (reason == 2 && m_crashReportInterval > 0) {
    const QString last = centre->GetSetting(QStringLiteral("last_send_crash"));
    // With an interval of 10 the limit is 600 seconds: a report 599 seconds after the last one is
    // held back, one at 600 goes out. The absolute value also holds back a report when the stored
    // time lies less than the interval in the future, while a time further ahead does not block.
    const QDateTime lastTime = QDateTime::fromString(last, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // A value that does not parse counts as none: it must not hold back every
    // later report.
    if (!last.isEmpty() && lastTime.isValid() &&
        std::llabs(lastTime.secsTo(QDateTime::currentDateTime())) <
            static_cast<int64_t>(m_crashReportInterval) * 60) {
      // Counts the reports held back: no value becomes "1", "1" becomes "2". The next report that
      // goes out logs the count and puts it back to "0".
      const QString missed = centre->GetSetting(QStringLiteral("last_send_crash_miss"));
      centre->SetSetting(QStringLiteral("last_send_crash_miss"),
                         missed.isEmpty() ? QStringLiteral("1")
                                          : QString::number(StringToInt64(missed) + 1),
                         3);
      centre->SaveLocalConfig(false);
      return;
    }
    // The time is stored before the sending, so an attempt that fails later still starts a new
    // interval.
    centre->SetSetting(QStringLiteral("last_send_crash"), now, 3);
    centre->SaveLocalConfig(false);
  }

  const QString logDir = centre->GetLogDir();
  // QFile must be closed before it gets another name; the file may still be open from earlier use.
  m_reportFile.close();
  m_reportFile.setFileName(logDir + QStringLiteral("SendLog.log"));
  DelFile(m_reportFile.fileName());
  if (!m_reportFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;

  const QString id = ReportApplicationId(VersionTag::FromInt(m_versionTag).GetKind());
  const QString loginInfo = centre->GetSetting(QStringLiteral("LoginInfo"));
  const QString login = transport.loginOf ? transport.loginOf(loginInfo) : QString();
  const QString version = centre->GetVersion();
  const QString user = transport.windowsUserName ? transport.windowsUserName()
                                                 : QString::fromStdString(plat::GetWindowsUserName());
  LogSendStep(id + QStringLiteral(" Version : ") + version + QLatin1Char('\n'));

  QString query;
  const uint32_t kind = VersionTag::FromInt(m_versionTag).GetKind();
  // Kind 2 with reason 1 and a known login sends the bare login as "id". Otherwise the id is
  // composed: version 5.1, reason 2, login bob and user ann give "V5.1_SEND_CRASH_KW_bob_WIN_ann".
  if (kind == 2 && reason == 1 && !login.isEmpty())
    query = QStringLiteral("?src=") + QueryValue(id) + QStringLiteral("&id=") + QueryValue(login);
  else
    query = QStringLiteral("?src=") + QueryValue(id) + QStringLiteral("&id=") +
            QueryValue(QStringLiteral("V") + version + ReportReasonTag(reason) + QStringLiteral("KW_") +
                       login + QStringLiteral("_WIN_") + user);
  QString software = centre->GetAppName();
  // Replaced before the encoding, so "Mail & Drive" is sent as "Mail_n_Drive" and not with percent
  // escapes.
  software.replace(QLatin1Char(' '), QLatin1Char('_'));
  software.replace(QLatin1Char('&'), QLatin1Char('n'));
  query += QStringLiteral("&software=") + QueryValue(software);

  const QString missed = centre->GetSetting(QStringLiteral("last_send_crash_miss"));
  if (!missed.isEmpty()) {
    LogSendStep(QStringLiteral("Missed crash SendLog : ") + missed + QLatin1Char('\n'));
    centre->SetSetting(QStringLiteral("last_send_crash_miss"), QStringLiteral("0"), 3);
    centre->SaveLocalConfig(false);
  }
  const QString installDir = centre->GetInstallDir();
  LogSendStep(QStringLiteral("User : ") + user + QLatin1Char('\n'));
  LogSendStep(QStringLiteral("Login : ") + login + QLatin1Char('\n'));
  LogSendStep(WindowsVersionName());
  LogSendStep(QStringLiteral("Installation path : ") + installDir + QLatin1Char('\n'));
  LogSendStep(QStringLiteral("Temporary path : ") + centre->GetTempDir() + QLatin1Char('\n'));
  LogSendStep(DiskText());
  LogSendStep(MemoryText());
  // Crash reports leave out the listing of the installation folder; the other reasons include it.
  if (reason != 2) LogFolderTree(installDir);

  // The order matters: the thread holds a pointer to this manager, and a QThread must not be
  // deleted while it runs, so wait() has to return first. The thread is not started again here,
  // hence the period of 0.
  if (m_flushingThread) {
    m_flushingThread->RequestStop();
    m_flushingThread->wait();
    m_flushingPeriod = 0;
    delete m_flushingThread;
    m_flushingThread = nullptr;
  }

  const QString dataDir = centre->GetDataDir();
  QStringList files;
  for (I_KWReporter* target : m_all) files << target->GetFileName();
  for (const char* neighbour :
       {"InstallLog.log", "Activity Logs/StateLog.txt", "../MailAgent/Log/KWMailAgent.log"}) {
    // The data folder must end in a slash, as the names are appended directly; "../" leads to a
    // folder beside it.
    const QString path = dataDir + QString::fromLatin1(neighbour);
    if (FileExists(path)) files << path;
  }
  m_reportFile.close();

  const QString archive = dataDir + QStringLiteral("SendLog.zip");
  // Removes the archive of an earlier send so that its contents cannot mix with the new ones.
  DelFile(archive);
  if (transport.zipFiles) transport.zipFiles(files, archive);
  QMap<QString, QString> parts;
  parts.insert(QStringLiteral("tmp_name"), archive);
  const QString dump = dumpFolder + QStringLiteral("dump.dmp");
  // The dump part is added only when dump.dmp exists, so the same path serves reports without a
  // crash.
  if (QFile::exists(dump)) parts.insert(QStringLiteral("dump"), dump);
  Trace(2, QStringLiteral("C_KWReportManager::SendLog() > ") + url + query);
  // No form fields here: everything that describes the report travels in the query, whereas
  // SendDebugLog passes its fields in the form.
  if (transport.postForm) transport.postForm(url + query, parts, nullptr);
}

// Unlike SendLog, it checks neither the connection nor the crash interval, adds no query and
// leaves the flushing thread running.
void C_KWReportManager::SendDebugLog(const QString& url, const QString& archiveName,
                                     const QMap<QString, QString>& fields) {
  I_KWAppCenter* centre = GetAppCenter();
  if (!centre) return;
  const KWReportTransport transport = Transport();
  Trace(4, QStringLiteral("C_KWReportManager::SendDebugLog()"));
  const QString dataDir = centre->GetDataDir();
  QStringList files;
  for (I_KWReporter* target : m_all) files << target->GetFileName();
  const QString agentLog =
      dataDir + QStringLiteral("../MailAgent/Log/") + centre->GetAppName() + QStringLiteral("MailAgent.log");
  if (FileExists(agentLog)) files << agentLog;
  if (FileExists(dataDir + QStringLiteral("InstallLog.log"))) files << dataDir + QStringLiteral("InstallLog.log");
  // The archive name is the caller's: only its last component names a file in the data folder.
  const QString archive = dataDir + QFileInfo(archiveName).fileName();
  DelFile(archive);
  if (transport.zipFiles) transport.zipFiles(files, archive);
  QMap<QString, QString> parts;
  parts.insert(QStringLiteral("tmp_name"), archive);
  Trace(2, QStringLiteral("C_KWReportManager::SendDebugLog() > ") + url);
  if (transport.postForm) transport.postForm(url, parts, &fields);
  // postForm must have finished reading the archive when it returns, because the file is deleted
  // right after. SendLog leaves its archive in place.
  DelFile(archive);
}
