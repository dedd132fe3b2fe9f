// Instance settings from the registry and the framework's log files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "FullDisk.h"
#include "TestSupport.h"
#include "loom/control/StartupSettings.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"

namespace {

void SetString(const std::string& key, const std::string& name, const std::string& value) {
  plat::RegKey k;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, key, plat::kKeyAllAccess, k), 0);
  k.SetValue(name, plat::kRegSz, value.c_str(), value.size() + 1);
}

void SetDword(const std::string& key, const std::string& name, uint32_t value) {
  plat::RegKey k;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, key, plat::kKeyAllAccess, k), 0);
  k.SetValue(name, plat::kRegDword, &value, 4);
}

QStringList Lines(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST(StartupSettings, KeyDerivationAndDefaults) {
  struct Case {
    QString instance;
    QString key;
  } cases[] = {
      {"", "HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\0\\ConfigurationFiles"},
      {"HKEY_LOCAL_MACHINE\\Software\\X", "HKEY_LOCAL_MACHINE\\Software\\X\\ConfigurationFiles"},
      {"HKEY_LOCAL_MACHINE\\Software\\X\\", "HKEY_LOCAL_MACHINE\\Software\\X\\ConfigurationFiles"},
      {"HKEY_LOCAL_MACHINE/Software/X/", "HKEY_LOCAL_MACHINE/Software/X/ConfigurationFiles"},
      {"HKEY_LOCAL_MACHINE\\Software/X", "HKEY_LOCAL_MACHINE\\Software/X/ConfigurationFiles"},
  };
  for (const Case& c : cases) {
    StartupSettings s(c.instance);
    EXPECT_EQ(s.GetConfigurationFilesKey(), c.key) << c.instance.toStdString();
    EXPECT_EQ(s.GetChannelId(), 100);
    EXPECT_EQ(s.GetDelayLoadFamilyId(), 100);
    EXPECT_FALSE(s.GetAppendPidToLogFilename());
    EXPECT_FALSE(s.GetAppendToLog());
    EXPECT_EQ(s.GetLoggingLevel(), 0);
    EXPECT_TRUE(s.GetLoggingPath().endsWith("/Norvane/Logs/LOOM/"));
  }
}

TEST(StartupSettings, InstanceAndMachineValues) {
  const std::string instance = "Software\\Norvane\\KEL\\LOOM\\7";
  SetDword(instance, "ChannelId", 321);
  SetString(instance, "DelayLoadFamilyId", "abc");  // not a number: 0
  SetString(instance, "LoggingPath", "/tmp/logs");
  SetDword(instance, "LoggingLevel", 2);
  SetDword("Software\\Norvane\\KEL\\LOOM", "AppendPIDToName", 5);
  SetDword("Software\\Norvane\\KEL\\LOOM", "AppendToLog", 1);
  StartupSettings s("HKEY_LOCAL_MACHINE\\" + QString::fromStdString(instance));
  EXPECT_EQ(s.GetChannelId(), 321);
  EXPECT_EQ(s.GetDelayLoadFamilyId(), 0);
  EXPECT_EQ(s.GetLoggingPath(), "/tmp/logs/");
  EXPECT_EQ(s.GetLoggingLevel(), 2);
  EXPECT_TRUE(s.GetAppendPidToLogFilename());
  EXPECT_TRUE(s.GetAppendToLog());
  // The instance's own value wins over the machine's.
  SetDword(instance, "AppendToLog", 0);
  EXPECT_FALSE(StartupSettings("HKEY_LOCAL_MACHINE\\" + QString::fromStdString(instance)).GetAppendToLog());
}

TEST(FrameworkLog, LevelsAndLabels) {
  using namespace FrameworkLog;
  EXPECT_EQ(LogLevelOfMessage(QtDebugMsg, "[LogLevel:System] x"), 2);
  EXPECT_EQ(LogLevelOfMessage(QtDebugMsg, "[LogLevel:Fatal]"), 3);
  EXPECT_EQ(LogLevelOfMessage(QtWarningMsg, "[LogLevel:Verbose] x"), 1);
  EXPECT_EQ(LogLevelOfMessage(QtDebugMsg, " [LogLevel:System] x"), 0);
  EXPECT_EQ(LogLevelOfMessage(QtDebugMsg, "[LogLevel:system] x"), 0);
  EXPECT_EQ(LogLevelOfMessage(QtCriticalMsg, "[LogLevel:"), 2);
  EXPECT_EQ(LogLevelLabel(0), "Debug:    ");
  EXPECT_EQ(LogLevelLabel(1), "Warning:  ");
  EXPECT_EQ(LogLevelLabel(2), "Critical: ");
  EXPECT_EQ(LogLevelLabel(3), "Fatal:    ");
  EXPECT_EQ(LogLevelLabel(4), "System:   ");
  for (int t = 0; t < 5; ++t) EXPECT_EQ(LogLevelLabel(t).size(), 10);
}

class LogFiles : public ::testing::Test {
 protected:
  void Configure(int level, bool appendPid, bool append) {
    const std::string instance = "Software\\Norvane\\KEL\\LOOM\\9";
    SetString(instance, "LoggingPath", dir.path().toStdString() + "/logs");
    SetDword(instance, "LoggingLevel", uint32_t(level));
    SetDword(instance, "AppendPidToLogFilename", appendPid);
    SetDword(instance, "AppendToLog", append);
    FrameworkLog::SetLogSettings(StartupSettings("HKEY_LOCAL_MACHINE\\" + QString::fromStdString(instance)));
    FrameworkLog::Install();
  }
  void TearDown() override {
    FrameworkLog::Uninstall();
    FrameworkLog::SetLogSettings(StartupSettings(QDir::currentPath()));
  }
  QString Folder() { return dir.path() + "/logs/"; }
  QTemporaryDir dir;
};

TEST_F(LogFiles, LinesFilterAndFormat) {
  Configure(2, false, false);
  FrameworkLog::OpenThreadLogFile("/opt/app/Helmsman.so");
  QString file = Folder() + "Helmsman.so.log";
  qDebug() << "plain debug";
  qDebug() << "[LogLevel:System] kept";
  qCritical() << "bad";
  QStringList lines = Lines(file);
  ASSERT_EQ(lines.size(), 3) << lines.join("|").toStdString();
  EXPECT_TRUE(lines[0].startsWith("Log started on "));
  QRegularExpression format(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \d+ (Debug:    |Critical: )(.*)$)");
  auto m1 = format.match(lines[1]);
  ASSERT_TRUE(m1.hasMatch()) << lines[1].toStdString();
  EXPECT_EQ(m1.captured(1), "Debug:    ");
  EXPECT_EQ(m1.captured(2), "[LogLevel:System] kept");
  auto m2 = format.match(lines[2]);
  ASSERT_TRUE(m2.hasMatch());
  EXPECT_EQ(m2.captured(2), "bad");
  struct stat st;
  ASSERT_EQ(stat(file.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(Folder().toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A new start without appending begins afresh.
  FrameworkLog::OpenThreadLogFile("/opt/app/Helmsman.so");
  EXPECT_EQ(Lines(file).size(), 1);
}

// Qt's own handler stands for the debugger output (standard error): the lines
// reach it only when NV_HOSTER_TRACE_STDERR asks; the log file always gets them.
TEST_F(LogFiles, StandardErrorOnlyWhenAsked) {
  for (const char* asked : {"", "1"}) {
    SCOPED_TRACE(asked);
    ::setenv("NV_HOSTER_TRACE_STDERR", asked, 1);
    Configure(0, false, true);
    FrameworkLog::OpenThreadLogFile("Helmsman.so");
    const QString text = QStringLiteral("line asked=%1").arg(QString::fromLatin1(asked));
    testing::internal::CaptureStderr();
    qDebug().noquote() << text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(text.toStdString()) != std::string::npos, *asked != '\0') << err;
    EXPECT_TRUE(Lines(Folder() + "Helmsman.so.log").join('\n').contains(text));
    FrameworkLog::Uninstall();
  }
  ::unsetenv("NV_HOSTER_TRACE_STDERR");
}

TEST_F(LogFiles, LevelFourWritesNothingButStillDeletes) {
  QDir().mkpath(Folder());
  QFile old(Folder() + "Helmsman.so.log");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old\n");
  old.close();
  Configure(4, false, false);
  FrameworkLog::OpenThreadLogFile("Helmsman.so");
  qCritical() << "dropped";
  EXPECT_FALSE(QFile::exists(Folder() + "Helmsman.so.log"));
}

TEST_F(LogFiles, PidInNameAndNoFollowingLinks) {
  Configure(0, true, true);
  QString name = Folder() + "Helmsman.so_" + QString::number(::getpid()) + ".log";
  EXPECT_EQ(FrameworkLog::MakeLogFileName("Helmsman.so"), name);
  QString target = dir.path() + "/victim";
  QFile victim(target);
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.close();
  ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), name.toLocal8Bit().constData()), 0);
  FrameworkLog::OpenThreadLogFile("Helmsman.so");
  qWarning() << "must not reach the link's target";
  EXPECT_EQ(QFileInfo(target).size(), 0);
}

// Messages as Qt hands them to the handler, whose debugger output is quiet here.
void Log(const QString& message, QtMsgType type = QtWarningMsg) {
  static const QMessageLogContext context;
  FrameworkLog::LogMessageHandler(type, context, message);
}

void QuietDebuggerOutput() {
  FrameworkLog::Uninstall();
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  FrameworkLog::Install();
}

TEST_F(LogFiles, TwoProcessesShareAFileInWholeLinesEachThreadInOrder) {
  Configure(0, false, true);
  FrameworkLog::SetProcessLogFileName("shared");
  const QString file = Folder() + "shared.log";
  const int kLines = 300;
  const QString tail(200, 'x');
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      QuietDebuggerOutput();
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < kLines; ++i) Log(QString("p%1t%2-%3-").arg(p).arg(t).arg(i) + tail);
        });
      for (auto& t : threads) t.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
  }
  const QStringList lines = Lines(file);
  EXPECT_EQ(lines.size(), 4 * kLines);
  QRegularExpression format(R"( Warning:  (p\d+t\d+)-(\d+)-x{200}$)");
  QHash<QString, int> next;
  for (const QString& line : lines) {
    auto m = format.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    ASSERT_EQ(m.captured(2).toInt(), next[m.captured(1)]++) << line.toStdString();
  }
}

// The log files stay open between lines, yet what the path names is what the
// next line goes to.
TEST_F(LogFiles, AFileMovedDeletedOrReplacedBetweenLinesIsNotWrittenThroughTheOldOne) {
  Configure(0, false, true);
  QuietDebuggerOutput();
  FrameworkLog::OpenThreadLogFile("Helmsman.so");
  const QString file = Folder() + "Helmsman.so.log";
  const QByteArray local = file.toLocal8Bit();
  const QString victim = dir.path() + "/victim";
  struct Case {
    const char* name;
    std::function<void()> change;
    int linesAtPath;  // -1: none can be read there
  };
  const std::vector<Case> cases = {
      {"moved", [&] { ASSERT_EQ(::rename(local.constData(), (local + ".old").constData()), 0); }, 1},
      {"deleted", [&] { ASSERT_EQ(::unlink(local.constData()), 0); }, 1},
      {"replaced by a link",
       [&] {
         QFile(victim).open(QIODevice::WriteOnly);
         ASSERT_EQ(::unlink(local.constData()), 0);
         ASSERT_EQ(::symlink(victim.toLocal8Bit().constData(), local.constData()), 0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(local.constData());
    Log("before");
    ASSERT_EQ(Lines(file).size(), 1);
    c.change();
    Log("after");
    EXPECT_EQ(Lines(file).size(), c.linesAtPath);
    if (c.linesAtPath == 1) {
      EXPECT_TRUE(Lines(file)[0].endsWith("after"));
    }
  }
  EXPECT_EQ(Lines(file + ".old").size(), 1);
  EXPECT_EQ(QFileInfo(victim).size(), 0);
}

// A caller goes on once its line is queued, while another thread writes; the
// lines it handed in are in the file however the process ends: at exit, by a
// fault, or by a fatal message.
TEST_F(LogFiles, LinesHandedInAreWrittenBeforeTheProcessEnds) {
  Configure(0, false, true);
  FrameworkLog::SetProcessLogFileName("ending");
  const QString file = Folder() + "ending.log";
  struct Case {
    const char* name;
    int signal;  // 0: a normal exit
  };
  for (const Case c : {Case{"exit", 0}, Case{"fault", SIGSEGV}, Case{"fatal message", SIGABRT}}) {
    SCOPED_TRACE(c.name);
    ::unlink(file.toLocal8Bit().constData());
    const int kLines = 2000;
    pid_t pid = fork();
    if (pid == 0) {
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      QuietDebuggerOutput();
      // Keeps the writing busy, so the lines below are mostly handed over.
      std::thread([] {
        for (;;) Log("busy");
      }).detach();
      // A thread without a log file of its own, as this one may have one.
      std::thread([&] {
        for (int i = 0; i < kLines; ++i) Log(QString("main-%1").arg(i));
        if (c.signal == SIGSEGV) *static_cast<volatile int*>(nullptr) = 1;
        if (c.signal == SIGABRT) qFatal("main-fatal");
        exit(0);
      }).join();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    QStringList mine = Lines(file).filter(QRegularExpression(" main-"));
    ASSERT_EQ(mine.size(), kLines + (c.signal == SIGABRT ? 1 : 0));
    for (int i = 0; i < kLines; ++i) ASSERT_TRUE(mine[i].endsWith(QString(" main-%1").arg(i))) << mine[i].toStdString();
    if (c.signal == SIGABRT) {
      EXPECT_TRUE(mine.last().endsWith("Fatal:    main-fatal"));
    }
  }
}

TEST_F(LogFiles, AKilledLockHolderBlocksNoOne) {
  Configure(0, false, true);
  QDir().mkpath(Folder());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    plat::NamedMutex lock;
    lock.Open("LOOMLoggingProtector");
    lock.Lock(-1);
    char c = 1;
    ssize_t n = write(ready[1], &c, 1);
    (void)n;
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(FrameworkLog::WriteLogLine(Folder() + "after.log", QtDebugMsg, "still written"));
  EXPECT_EQ(Lines(Folder() + "after.log").size(), 1);
}

// A line the disk has no room for, or that goes past a limit on file sizes,
// is lost alone: a caller that waits for it learns so, the lines before stay
// whole, and the next line, once it fits, starts a line of its own. Each case
// runs in a child (on a small file system of its own, filled up, or with the
// limit), which hands the log back over a pipe.
TEST_F(LogFiles, ALineThatDoesNotFitIsLostAlone) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  Configure(0, false, true);
  QuietDebuggerOutput();
  const QString file = FrameworkLog::MakeLogFileName("full");
  const std::string folder = Folder().toStdString();
  struct Case {
    const char* name;
    bool full;  // else under a limit on file sizes 10 bytes past the lines before
    std::function<bool()> write;  // the line that does not fit; whether it was said to be written
  };
  const std::vector<Case> cases = {
      {"a long line on a full disk", true,
       [&] { return FrameworkLog::WriteLogLine(file, QtWarningMsg, QString(20000, 'x')); }},
      {"a long line under a limit", false,
       [&] { return FrameworkLog::WriteLogLine(file, QtWarningMsg, QString(20000, 'x')); }},
      {"the line that starts a log under a limit", false, [&] {
         FrameworkLog::OpenThreadLogFile("full");
         return false;
       }},
  };
  // A limit runs with its signal at its default (as a shell leaves it) and ignored.
  for (const Case& c : cases) {
    for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
      if (c.full && signal == nvtest::SizeSignal::kIgnored) continue;
      SCOPED_TRACE(std::string(c.name) + (c.full ? "" : std::string(", ") + nvtest::Describe(signal)));
      ::unlink(file.toLocal8Bit().constData());
      auto body = [&](int report) -> int {
        if (!FrameworkLog::WriteLogLine(file, QtWarningMsg, "before")) return 2;
        // The limit as a shell's `ulimit -S -f` sets it, which the child can lift again.
        rlimit was{};
        ::getrlimit(RLIMIT_FSIZE, &was);
        const rlimit limit{rlim_t(QFileInfo(file).size()) + 10, was.rlim_max};
        if (c.full ? !nvtest::FillUp(folder)
                   : ::signal(SIGXFSZ, signal == nvtest::SizeSignal::kIgnored ? SIG_IGN : SIG_DFL) == SIG_ERR ||
                         ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 3;
        if (c.write()) return 4;
        // Room again: the filler gone, or the limit lifted.
        if (c.full ? ::unlink((folder + ".filler").c_str()) != 0 : ::setrlimit(RLIMIT_FSIZE, &was) != 0) return 5;
        if (!FrameworkLog::WriteLogLine(file, QtWarningMsg, "after")) return 6;
        const std::string text = nvtest::ReadFile(file.toStdString());
        return nvtest::HandBack(report, text) ? 0 : 7;
      };
      const nvtest::ChildReport ran = nvtest::InChild(c.full, folder, 1 << 20, body);
      const int code = ran.code;
      const std::string& text = ran.text;
      EXPECT_EQ(code, 0);
      // Whole lines only, each from its time stamp on.
      const QRegularExpression line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \d+ Warning:  (\w+)$)");
      const QStringList lines = QString::fromStdString(text).split('\n');
      ASSERT_EQ(lines.size(), 3) << text;
      EXPECT_EQ(line.match(lines[0]).captured(1).toStdString(), "before") << text;
      EXPECT_EQ(line.match(lines[1]).captured(1).toStdString(), "after") << text;
      EXPECT_TRUE(lines[2].isEmpty()) << text;
    }
  }
}
