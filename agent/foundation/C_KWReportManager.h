#pragma once
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <QMap>
#include <QStringList>
#include <cstdint>

#include "agent/foundation/I_KWReportManager.h"

class C_KWReportManager;
class I_KWReporter;

// Batches lines per level and hands them to the manager every period. The
// agent never starts it.
class C_KWFlushingThread : public QThread {
 public:
  C_KWFlushingThread(C_KWReportManager* manager, int32_t periodMs);
  void Append(const QString& line, int32_t level);
  void RequestStop() { m_stop = true; }

 protected:
  void run() override;

 private:
  std::atomic<bool> m_stop{false};
  int32_t m_period = 0;
  QString m_buffers[5];  // levels 1, 3, 2, 4, 5
  C_KWReportManager* m_manager = nullptr;
  QMutex m_mutex;
};

class C_KWReportManager : public I_KWReportManager {
 public:
  C_KWReportManager() = default;
  ~C_KWReportManager() override;
  C_KWReportManager(const C_KWReportManager&) = delete;
  C_KWReportManager& operator=(const C_KWReportManager&) = delete;

  void SetVersionTag(uint32_t tag) override { m_versionTag = tag; }
  void Log(const QString& text, int32_t level, uint32_t category, uint32_t tag) override;
  // A text the program wrote itself, line breaks and all, logged as it is;
  // any piece of it that came from outside is escaped by the caller first
  // (EscapeLogControls).
  void LogOwnText(const QString& text, int32_t level, uint32_t category, uint32_t tag);
  void AddTarget(I_KWReporter* target) override;
  void SetLevel(int32_t level) override { m_level = level; }
  void StartFlushing(int32_t periodMs) override;
  int32_t GetLevel() const override { return m_level; }
  int32_t GetFlushingPeriod() const override { return m_flushingPeriod; }
  // Packs the logs (and the dump of the dump folder) and posts them to the
  // address with the query that names the application and the reason; crash
  // reports (reason 2) at most once per crash report interval.
  void SendLog(const QString& dumpFolder, const QString& url, int32_t reason) override;
  void SendDebugLog(const QString& url, const QString& archiveName,
                    const QMap<QString, QString>& fields) override;
  void SetCrashReportInterval(int32_t minutes) override { m_crashReportInterval = minutes; }
  void LogSendStep(const QString& text);
  void LogFolderTree(const QString& folder);
  virtual void WriteToTargets(const QString& line, int32_t level, uint32_t category);

  uint32_t GetVersionTag() const { return m_versionTag; }
  int32_t GetCrashReportInterval() const { return m_crashReportInterval; }
  const QList<I_KWReporter*>& GetTargets() const { return m_all; }

  // Lines are cut to this many characters except for categories 2048 and 0x2000000.
  static constexpr int kLineLimit = 1024;

 private:
  QList<I_KWReporter*>* ListOfLevel(int32_t level);
  void WriteLogLine(const QString& body, int32_t level, uint32_t category, uint32_t tag);

  QFile m_reportFile;
  QList<I_KWReporter*> m_all, m_level1, m_level3, m_level2, m_level4, m_level5;
  uint32_t m_versionTag = 0;
  int32_t m_level = 5;
  int32_t m_flushingPeriod = 0;
  C_KWFlushingThread* m_flushingThread = nullptr;
  int32_t m_crashReportInterval = 0;
};

// Parses the option "LogLevel": numbers exactly, words without regard to case; 4 otherwise.
int32_t LogLevelFromOption(const QString& value);

// A text from outside (arguments, names, settings, replies) as a log line
// holds it: every line break or other control character written as an escape.
QString EscapeLogControls(const QString& text);

// Whether a line of that level would be logged: the centre and its report
// manager exist and the level is high enough. Callers test it before building text.
bool KWLogWanted(int32_t level);

// What sending a report needs from the layers above the log dispatcher (the
// zip tool, the HTTPS transport, the login record, the connection state); the
// application centre installs it.
struct KWReportTransport {
  std::function<int()> connectionType;
  std::function<QString(const QString& serializedLogin)> loginOf;
  std::function<bool(const QStringList& files, const QString& archive)> zipFiles;
  std::function<void(const QString& url, const QMap<QString, QString>& fileParts,
                     const QMap<QString, QString>* fields)>
      postForm;
  std::function<QString()> windowsUserName;
};
void KWSetReportTransport(KWReportTransport transport);

// The application id a version-tag kind sends as "src" (empty when none).
QString ReportApplicationId(uint32_t kind);
// The tag a reason adds to the query (empty when none).
QString ReportReasonTag(int32_t reason);
