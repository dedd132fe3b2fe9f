#pragma once
// The values a life of the framework starts from, read from the instance key,
// and the framework's log: a Qt message handler writing each thread's lines
// into its own file, serialised across threads and processes.
#include <QString>
#include <QVariant>
#include <QtGlobal>

class StartupSettings {
 public:
  explicit StartupSettings(const QString& instancePath = QString());
  void Load();

  QString GetInstancePath() const { return instancePath; }
  QString GetConfigurationFilesKey() const { return configurationFilesKey; }
  int GetChannelId() const { return channelId; }
  int GetDelayLoadFamilyId() const { return delayLoadFamilyId; }
  QString GetLoggingPath() const { return loggingPath; }
  bool GetAppendPidToLogFilename() const { return appendPidToLogFilename; }
  bool GetAppendToLog() const { return appendToLog; }
  int GetLoggingLevel() const { return loggingLevel; }

 private:
  QString instancePath;
  QString configurationFilesKey;
  int channelId = 100;
  int delayLoadFamilyId = 100;
  QString loggingPath;
  bool appendPidToLogFilename = false;
  bool appendToLog = false;
  int loggingLevel = 0;
};

// Registry values through a native path ("HKEY_LOCAL_MACHINE\Software\..."):
// an invalid variant when the key or value is missing. Texts come as strings,
// numbers as ints.
QVariant ReadRegistryValue(const QString& keyPath, const QString& name);
// Every value under the key, sub-keys included, in the order they are listed.
QStringList ReadRegistryValueList(const QString& keyPath);

namespace FrameworkLog {
// Hands the message's line to the thread writing for the process and goes on;
// the line is in the file before the process ends (exit, a fatal message, a
// crash signal all wait for the lines handed in).
void LogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void Install();
void Uninstall();
// Whether a line logged now goes where the framework's rule sends it: its
// handler is installed, or, once it is not, NV_HOSTER_TRACE_STDERR asked for
// its lines on standard error, where the toolkit's own handler puts them.
bool DebugLinesKeptToRule();
void SetLogSettings(const StartupSettings& settings);
void SetProcessLogFileName(const QString& name);
void OpenThreadLogFile(const QString& name);
QString MakeLogFileName(const QString& name);
int LogLevelOfMessage(QtMsgType type, const QString& message);
QString LogLevelLabel(int type);
// Appends one line to the file and returns once it is written; false when
// the file could not be opened or written.
bool WriteLogLine(const QString& fileName, QtMsgType type, const QString& message);
}  // namespace FrameworkLog

