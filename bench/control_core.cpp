// bench-libs: loom_control
// The control core's configuration loading and log writing, each beside a
// plain reference in the same run: reading and merging a 5,000-entry product
// configuration against one QXmlStreamReader pass that builds the same entry
// hashes, and log lines through the framework's handler against a plain
// open-append-close, from one thread, four threads and two processes of two
// threads each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "loom/control/ProductConfiguration.h"
#include "loom/control/StartupSettings.h"
#include "platform/Registry.h"

namespace {

QByteArray Document() {
  static QByteArray xml = [] {
    QByteArray d = "<productconfiguration version=\"1.00\" pointAppFamilyId=\"1\"><group priority=\"1\">";
    for (int i = 0; i < 5000; ++i)
      d += "<ui path=\"forms\" name=\"n" + QByteArray::number(i) + "\">form" + QByteArray::number(i) + ".ui</ui>";
    return d + "</group></productconfiguration>";
  }();
  return xml;
}

class Manager : public IConfigurationManager {
 public:
  ProductConfiguration* AccessConfiguration(int) override { return &family; }
  ProductConfiguration* GetFullConfiguration() override { return &full; }
  ProductConfiguration family, full;
};

// Logging at level 1, as an installation runs: debug lines cost no file work.
void QuietLog() {
  static bool done = [] {
    FrameworkLog::SetLogSettings(StartupSettings());
    return true;
  }();
  (void)done;
}

void BM_LoadAndMerge(benchmark::State& state) {
  qputenv("QT_LOGGING_RULES", "*.debug=false");
  QuietLog();
  QByteArray xml = Document();
  for (auto _ : state) {
    Manager m;
    QBuffer buffer(&xml);
    buffer.open(QIODevice::ReadOnly);
    bool ok = false;
    ConfigurationReader::LoadFromDevice(&m, &buffer, &ok, "bench.xml");
    m.full.Merge(&m.family);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_LoadAndMerge)->Unit(benchmark::kMillisecond);

void BM_PlainXmlPass(benchmark::State& state) {
  QByteArray xml = Document();
  for (auto _ : state) {
    QList<QVariantHash> entries;
    QXmlStreamReader reader(xml);
    QVariantHash group;
    while (!reader.atEnd()) {
      if (reader.readNext() != QXmlStreamReader::StartElement) continue;
      if (reader.name() == QLatin1String("group")) {
        for (const auto& a : reader.attributes()) group.insert(a.name().toString(), a.value().toString());
      } else if (reader.name() != QLatin1String("productconfiguration")) {
        QVariantHash entry = group;
        for (const auto& a : reader.attributes()) entry.insert(a.name().toString(), a.value().toString());
        entry.insert("", reader.readElementText());
        entries << entry;
      }
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_PlainXmlPass)->Unit(benchmark::kMillisecond);

// The log benchmarks go through the message handler, as Qt calls it, into
// the process's log file in a folder of their own. The debugger output the
// handler passes each message on to is a handler that does nothing here.
const QString& LogMessage() {
  static const QString message = QStringLiteral("a message of the usual length for the log");
  return message;
}

void LogSetup() {
  static bool done = [] {
    static QTemporaryDir root;
    ::setenv("PLAT_ROOT", root.path().toLocal8Bit().constData(), 1);
    const std::string instance = "Software\\Norvane\\KEL\\LOOM\\bench";
    plat::RegKey key;
    plat::RegKey::Create(plat::RegRoot::LocalMachine, instance, plat::kKeyAllAccess, key);
    const std::string folder = root.path().toStdString() + "/logs";
    key.SetValue("LoggingPath", plat::kRegSz, folder.c_str(), folder.size() + 1);
    key.Close();
    FrameworkLog::SetLogSettings(StartupSettings("HKEY_LOCAL_MACHINE\\" + QString::fromStdString(instance)));
    FrameworkLog::SetProcessLogFileName("bench");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    FrameworkLog::Install();
    return true;
  }();
  (void)done;
}

void LogThroughHandler() {
  static const QMessageLogContext context;
  FrameworkLog::LogMessageHandler(QtWarningMsg, context, LogMessage());
}

// The reference: each line opened, appended and closed, as plainly as can be.
QByteArray PlainPath() {
  LogSetup();
  return FrameworkLog::MakeLogFileName("plain").toLocal8Bit();
}

void PlainAppend(const QByteArray& path) {
  static const QByteArray line = "2026-01-01T00:00:00.000 1234 Warning:  " + LogMessage().toUtf8() + "\n";
  int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
  benchmark::DoNotOptimize(n);
  ::close(fd);
}

void BM_LogLine(benchmark::State& state) {
  LogSetup();
  for (auto _ : state) LogThroughHandler();
}
BENCHMARK(BM_LogLine);

void BM_PlainAppend(benchmark::State& state) {
  QByteArray path = PlainPath();
  for (auto _ : state) PlainAppend(path);
}
BENCHMARK(BM_PlainAppend);

// Writers on one file, each of `threads` threads writing kLines lines; the
// time runs until every thread is done, when every line is in the file (a
// line handed to the writing thread is written before that thread leaves).
constexpr int kLines = 2000;

template <typename Write>
void RunThreads(int count, Write write) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) write();
    });
  for (auto& t : threads) t.join();
}

void BM_LogLineFourThreads(benchmark::State& state) {
  LogSetup();
  for (auto _ : state) RunThreads(4, LogThroughHandler);
  state.SetItemsProcessed(state.iterations() * 4 * kLines);
}
BENCHMARK(BM_LogLineFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainAppendFourThreads(benchmark::State& state) {
  QByteArray path = PlainPath();
  for (auto _ : state) RunThreads(4, [&] { PlainAppend(path); });
  state.SetItemsProcessed(state.iterations() * 4 * kLines);
}
BENCHMARK(BM_PlainAppendFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

// Four writers on one file, two threads in each of two processes: the lock
// is then taken across processes too. The second process is made once, before
// the timing, and runs its two threads for each round when told (through a
// pipe), so the rounds time the lines and not the making of a process.
template <typename Write>
void TwoProcesses(benchmark::State& state, Write write) {
  int go[2], done[2];
  if (::pipe(go) != 0 || ::pipe(done) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::close(done[0]);
    char c = 0;
    while (::read(go[0], &c, 1) == 1) {
      RunThreads(2, write);
      if (::write(done[1], &c, 1) != 1) break;
    }
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(done[1]);
  for (auto _ : state) {
    char c = 1;
    if (::write(go[1], &c, 1) != 1) break;
    RunThreads(2, write);
    if (::read(done[0], &c, 1) != 1) break;
  }
  ::close(go[1]);  // the second process sees the end and leaves
  ::close(done[0]);
  ::waitpid(child, nullptr, 0);
  state.SetItemsProcessed(state.iterations() * 4 * kLines);
}

void BM_LogLineTwoProcesses(benchmark::State& state) {
  LogSetup();
  TwoProcesses(state, LogThroughHandler);
}
BENCHMARK(BM_LogLineTwoProcesses)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainAppendTwoProcesses(benchmark::State& state) {
  QByteArray path = PlainPath();
  TwoProcesses(state, [&] { PlainAppend(path); });
}
BENCHMARK(BM_PlainAppendTwoProcesses)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
