#include "loom/control/StartupSettings.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdio>
#include <ctime>

#include "platform/Folders.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"

namespace {

const char kDefaultConfigurationFilesKey[] =
    "HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\0\\ConfigurationFiles";
const char kFrameworkKey[] = "Software\\Norvane\\KEL\\LOOM";

bool OpenNative(const QString& keyPath, plat::RegKey& key) {
  QString path = keyPath;
  path.replace('/', '\\');
  qsizetype cut = path.indexOf('\\');
  QString rootName = cut < 0 ? path : path.left(cut);
  plat::RegRoot root = plat::RegRootFromName(rootName.toUpper().toStdString());
  if (root == plat::RegRoot::None) return false;
  QString sub = cut < 0 ? QString() : path.mid(cut + 1);
  while (sub.endsWith('\\')) sub.chop(1);
  return plat::RegKey::Open(root, sub.toStdString(), plat::kKeyRead, key) == 0;
}

QVariant ToVariant(uint32_t type, const std::vector<uint8_t>& data) {
  switch (type) {
    case plat::kRegSz:
    case plat::kRegExpandSz: {
      std::string text(data.begin(), data.end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return QString::fromStdString(text);
    }
    case plat::kRegDword:
      if (data.size() >= 4) {
        uint32_t v = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        return static_cast<int>(v);
      }
      return QVariant();
    case plat::kRegQword:
      if (data.size() >= 8) {
        qulonglong v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | data[i];
        return v;
      }
      return QVariant();
    default:
      return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
  }
}

}  // namespace

QVariant ReadRegistryValue(const QString& keyPath, const QString& name) {
  plat::RegKey key;
  if (!OpenNative(keyPath, key)) return QVariant();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue(name.toStdString(), &type, &data) != 0) return QVariant();
  return ToVariant(type, data);
}

QStringList ReadRegistryValueList(const QString& keyPath) {
  QStringList out;
  plat::RegKey key;
  if (!OpenNative(keyPath, key)) return out;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; key.EnumValue(i, name, &type, &data) == 0; ++i)
    out << ToVariant(type, data).toString();
  std::vector<std::string> subs;
  for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i) subs.push_back(name);
  key.Close();
  QString base = keyPath;
  while (base.endsWith('\\') || base.endsWith('/')) base.chop(1);
  for (const std::string& sub : subs) out << ReadRegistryValueList(base + "\\" + QString::fromStdString(sub));
  return out;
}

StartupSettings::StartupSettings(const QString& path) : instancePath(path) { Load(); }

void StartupSettings::Load() {
  if (instancePath.isEmpty()) {
    configurationFilesKey = kDefaultConfigurationFilesKey;
  } else {
    configurationFilesKey = instancePath;
    if (!instancePath.endsWith('\\') && !instancePath.endsWith('/'))
      configurationFilesKey += instancePath.contains('/') ? "/" : "\\";
    configurationFilesKey += "ConfigurationFiles";
  }
  auto value = [&](const char* name) {
    return instancePath.isEmpty() ? QVariant() : ReadRegistryValue(instancePath, name);
  };
  QVariant v = value("ChannelId");
  if (v.isValid()) channelId = v.toInt();
  v = value("DelayLoadFamilyId");
  if (v.isValid()) delayLoadFamilyId = v.toInt();
  v = value("LoggingPath");
  if (v.isValid()) {
    loggingPath = v.toString();
  } else {
    std::string common;
    plat::Folders::ShellFolderPath(int(plat::ShellFolder::CommonAppData), common);
    QString folder = QString::fromStdString(common);
    QDir().mkpath(folder);
    loggingPath = folder + "/Norvane/Logs/LOOM/";
  }
  if (!loggingPath.endsWith('\\') && !loggingPath.endsWith('/'))
    loggingPath += loggingPath.contains('/') ? "/" : "\\";
  QString machineKey = QString("HKEY_LOCAL_MACHINE\\") + kFrameworkKey;
  v = value("AppendPidToLogFilename");
  if (v.isValid()) {
    appendPidToLogFilename = v.toBool();
  } else {
    QVariant m = ReadRegistryValue(machineKey, "AppendPIDToName");
    appendPidToLogFilename = m.isValid() && m != QVariant(0);
  }
  v = value("AppendToLog");
  appendToLog = v.isValid() ? v.toBool() : ReadRegistryValue(machineKey, "AppendToLog").toInt() != 0;
  v = value("LoggingLevel");
  if (v.isValid()) loggingLevel = v.toInt();
}

namespace {

struct LogState {
  std::mutex mutex;  // guards the two texts; never held across file work
  StartupSettings settings{QDir::currentPath()};
  QString processLogFileName;
  QtMessageHandler previous = nullptr;
};

LogState& State() {
  static LogState* state = new LogState;  // lives on for late messages at exit
  return *state;
}

thread_local QString t_threadLogFile;
thread_local bool t_hasThreadLogFile = false;

// The lock every process shares; each thread holds its own handle on it.
plat::NamedMutex& LogLock() {
  thread_local plat::NamedMutex lock;
  if (!lock.IsOpen()) lock.Open("LOOMLoggingProtector");
  return lock;
}

const QString kPrefix = QStringLiteral("[LogLevel:");

constexpr int kLogLockWaitMs = 2000;

// "yyyy-MM-ddThh:mm:ss.zzz" in local time. The text up to the seconds is kept
// per thread and made again only when the second changes: the local-time
// conversion is the dearest part of a line.
QByteArray LocalTimeStamp() {
  thread_local time_t t_second = -1;
  thread_local char t_prefix[64];
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != t_second) {
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    std::snprintf(t_prefix, sizeof t_prefix, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    t_second = now.tv_sec;
  }
  char text[80];
  int n = std::snprintf(text, sizeof text, "%s.%03d", t_prefix, static_cast<int>(now.tv_nsec / 1000000));
  return QByteArray(text, n);
}

// A line waiting for the thread that writes for the whole process.
struct QueuedLine {
  QByteArray file;
  QByteArray line;
  bool* result;  // the waiting caller's, told once the line is written
  bool ok = false;
};

void WriteBatch(std::vector<QueuedLine>& batch);

// The threads of a process hand their lines to whichever of them writes at the
// moment: it takes the shared lock once for all the lines queued meanwhile.
// Each caller still returns only once its own line is in the file.
class LogLineWriter {
 public:
  bool Write(const QByteArray& file, QByteArray line, qsizetype stampSize) {
    bool result = false;
    std::unique_lock<std::mutex> lock(mutex_);
    QByteArray stamp = LocalTimeStamp();
    if (stamp.size() == stampSize)
      std::memcpy(line.data(), stamp.constData(), size_t(stampSize));
    else
      line.replace(0, stampSize, stamp);
    const quint64 ticket = ++queued_;
    queue_.push_back(QueuedLine{file, std::move(line), &result});
    while (done_.load(std::memory_order_relaxed) < ticket) {
      if (writing_) {
        // A batch takes a few microseconds: look for the end of it a while
        // before sleeping, which would cost the rest of the time slice.
        lock.unlock();
        for (int spin = 0; spin < kSpins && done_.load(std::memory_order_acquire) < ticket; ++spin)
          std::this_thread::yield();
        lock.lock();
        if (done_.load(std::memory_order_relaxed) >= ticket) break;
        if (writing_) written_.wait(lock);
        continue;
      }
      // No one writes: this thread writes its own line with whatever joined
      // the queue meanwhile, under one take of the shared lock, then leaves
      // the writing to whoever waits.
      writing_ = true;
      std::vector<QueuedLine> batch;
      batch.swap(queue_);
      const quint64 last = queued_;
      lock.unlock();
      WriteBatch(batch);
      lock.lock();
      for (QueuedLine& q : batch) *q.result = q.ok;
      done_.store(last, std::memory_order_release);
      writing_ = false;
      written_.notify_all();
    }
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable written_;
  std::vector<QueuedLine> queue_;
  bool writing_ = false;
  quint64 queued_ = 0;  // tickets handed out
  std::atomic<quint64> done_{0};  // every line up to this ticket is written
  static constexpr int kSpins = 50;
};

LogLineWriter* g_lineWriter = nullptr;

LogLineWriter& LineWriter() {
  // Lives on for late messages at exit. A child made by fork starts with a
  // writer of its own: the threads that wrote or waited in the old one are
  // not there, and its mutex may have been taken when the process forked.
  static bool made = [] {
    g_lineWriter = new LogLineWriter;
    ::pthread_atfork(nullptr, nullptr, [] { g_lineWriter = new LogLineWriter; });
    return true;
  }();
  (void)made;
  return *g_lineWriter;
}

// Writes one batch: the lines of each file, in their order, in one write under
// one take of the shared lock. The files are opened before the lock is taken
// and closed after it is released, which keeps the lock's hold short; they are
// still opened and closed again for every batch.
void WriteBatch(std::vector<QueuedLine>& batch) {
  struct Run {
    const QByteArray* file;
    QByteArray text;
    int fd;
  };
  std::vector<Run> runs;
  for (QueuedLine& q : batch) {
    auto run = std::find_if(runs.begin(), runs.end(), [&](const Run& r) { return *r.file == q.file; });
    if (run == runs.end()) {
      int fd = ::open(q.file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
      runs.push_back(Run{&q.file, QByteArray(), fd});
      run = runs.end() - 1;
    }
    run->text += q.line;
  }
  plat::NamedMutex& shared = LogLock();
  // A holder that hangs does not silence the log: after the bound the lines are
  // written unguarded, still whole (one O_APPEND write each).
  const bool locked = shared.IsOpen() && shared.Lock(kLogLockWaitMs) == 0;
  std::vector<bool> ok(runs.size(), false);
  for (size_t r = 0; r < runs.size(); ++r)
    if (runs[r].fd >= 0)
      ok[r] = ::write(runs[r].fd, runs[r].text.constData(), size_t(runs[r].text.size())) == runs[r].text.size();
  if (locked) shared.Unlock();
  for (const Run& run : runs)
    if (run.fd >= 0) ::close(run.fd);
  for (QueuedLine& q : batch)
    for (size_t r = 0; r < runs.size(); ++r)
      if (*runs[r].file == q.file) q.ok = ok[r];
}

StartupSettings CurrentSettings() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().settings;
}

}  // namespace

namespace FrameworkLog {

void SetLogSettings(const StartupSettings& settings) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().settings = settings;
}

void SetProcessLogFileName(const QString& name) {
  QString file = MakeLogFileName(name);
  std::lock_guard<std::mutex> lock(State().mutex);
  State().processLogFileName = file;
}

QString MakeLogFileName(const QString& name) {
  StartupSettings settings = CurrentSettings();
  QString folder = settings.GetLoggingPath();
  // Folders are readable by everyone and writable by their owner alone.
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
  QString base = name;
  base.replace('\\', '/');
  base = base.mid(base.lastIndexOf('/') + 1);
  QString file = folder + base;
  if (settings.GetAppendPidToLogFilename()) file += "_" + QString::number(QCoreApplication::applicationPid());
  return file + ".log";
}

void OpenThreadLogFile(const QString& name) {
  StartupSettings settings = CurrentSettings();
  QString file = MakeLogFileName(name);
  t_threadLogFile = file;
  t_hasThreadLogFile = true;
  if (!settings.GetAppendToLog()) {
    struct stat st;
    // Only the file itself goes; a link in its place is removed, never followed.
    if (lstat(file.toLocal8Bit().constData(), &st) == 0) ::unlink(file.toLocal8Bit().constData());
  }
  if (settings.GetLoggingLevel() == 4) return;
  int fd = ::open(file.toLocal8Bit().constData(),
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  QByteArray line = "Log started on " +
                    QDateTime::currentDateTime().toString("yyyy-MM-ddThh:mm:ss").toUtf8() + "\n";
  ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
  (void)written;
  ::close(fd);
}

int LogLevelOfMessage(QtMsgType type, const QString& message) {
  if (!message.startsWith(kPrefix)) return type;
  static const QRegularExpression expression(QStringLiteral("\\[LogLevel:(\\w+)\\]"));
  QRegularExpressionMatch match = expression.match(message);
  if (!match.hasMatch() || match.lastCapturedIndex() < 1) return type;
  QString word = match.captured(1);
  if (word == "Debug") return 0;
  if (word == "Warning") return 1;
  if (word == "Critical") return 2;
  if (word == "Fatal") return 3;
  if (word == "System") return 2;
  return type;
}

QString LogLevelLabel(int type) {
  switch (type) {
    case 0: return QStringLiteral("Debug:    ");
    case 1: return QStringLiteral("Warning:  ");
    case 2: return QStringLiteral("Critical: ");
    case 3: return QStringLiteral("Fatal:    ");
    default: return QStringLiteral("System:   ");
  }
}

bool WriteLogLine(const QString& fileName, QtMsgType type, const QString& message) {
  // The stamp's place is kept and filled in as the line joins the queue, so
  // a file's lines from this process stay in the order of their times.
  static constexpr char kStampPlaceholder[] = "0000-00-00T00:00:00.000";
  QByteArray line;
  line.reserve(64 + message.size() * 3);
  line += kStampPlaceholder;
  line += ' ';
  line += QByteArray::number(quint64(reinterpret_cast<quintptr>(QThread::currentThreadId())));
  line += ' ';
  static const QByteArray labels[] = {LogLevelLabel(0).toLatin1(), LogLevelLabel(1).toLatin1(),
                                      LogLevelLabel(2).toLatin1(), LogLevelLabel(3).toLatin1(),
                                      LogLevelLabel(4).toLatin1()};
  line += labels[type >= 0 && type <= 3 ? type : 4];
  line += message.toUtf8();
  line += '\n';
  // The file's name in the system's encoding, made again only when it changes.
  thread_local QString t_name;
  thread_local QByteArray t_localName;
  if (fileName != t_name) {
    t_name = fileName;
    t_localName = fileName.toLocal8Bit();
  }
  return LineWriter().Write(t_localName, std::move(line), sizeof kStampPlaceholder - 1);
}

void LogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  StartupSettings settings = CurrentSettings();
  if (settings.GetLoggingLevel() == 4) return;
  if (LogLevelOfMessage(type, message) < settings.GetLoggingLevel()) return;
  QString file;
  if (t_hasThreadLogFile) {
    file = t_threadLogFile;
  } else {
    std::lock_guard<std::mutex> lock(State().mutex);
    file = State().processLogFileName;
  }
  if (!file.isEmpty()) WriteLogLine(file, type, message);
  QtMessageHandler previous = State().previous;
  if (previous) {
    previous(type, context, message);
  } else {
    QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), stderr);
  }
}

void Install() {
  QtMessageHandler old = qInstallMessageHandler(LogMessageHandler);
  if (old != LogMessageHandler) State().previous = old;
}

void Uninstall() {
  qInstallMessageHandler(State().previous);
}

}  // namespace FrameworkLog
