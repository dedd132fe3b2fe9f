#pragma once
// The agent's log dispatcher: formats a line and hands it to the targets that
// accept its level and category.
#include <QMap>
#include <QString>
#include <cstdint>

class I_KWReporter;

class I_KWReportManager {
 public:
  virtual ~I_KWReportManager() = default;
  virtual void SetVersionTag(uint32_t tag) = 0;
  virtual void Log(const QString& text, int32_t level, uint32_t category, uint32_t tag) = 0;
  virtual void AddTarget(I_KWReporter* target) = 0;
  virtual void SetLevel(int32_t level) = 0;
  virtual void StartFlushing(int32_t periodMs) = 0;
  virtual int32_t GetLevel() const = 0;
  virtual int32_t GetFlushingPeriod() const = 0;
  virtual void SendLog(const QString& dumpFolder, const QString& url, int32_t reason) = 0;
  virtual void SendDebugLog(const QString& url, const QString& archiveName,
                            const QMap<QString, QString>& fields) = 0;
  virtual void SetCrashReportInterval(int32_t minutes) = 0;
};
