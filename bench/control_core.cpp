// bench-libs: loom_control
// The control core's configuration loading and log writing, each beside a
// plain reference in the same run: reading and merging a 5,000-entry product
// configuration against one QXmlStreamReader pass that builds the same entry
// hashes, and log lines through the framework's handler against a plain
// open-append-close.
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

QString LogFile() {
  static QTemporaryDir dir;
  return dir.path() + "/bench.log";
}

void BM_LogLine(benchmark::State& state) {
  QString file = LogFile();
  for (auto _ : state) FrameworkLog::WriteLogLine(file, QtWarningMsg, "a message of the usual length for the log");
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4);

void BM_PlainAppend(benchmark::State& state) {
  QByteArray path = LogFile().toLocal8Bit() + ".plain";
  QByteArray line = "2026-01-01T00:00:00.000 1234 Warning:  a message of the usual length for the log\n";
  for (auto _ : state) {
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    benchmark::DoNotOptimize(n);
    ::close(fd);
  }
}
BENCHMARK(BM_PlainAppend)->Threads(1)->Threads(4);

// Four writers on one file, two threads in each of two processes: the lock
// is then taken across processes too.
template <typename Write>
void TwoProcesses(benchmark::State& state, Write write) {
  constexpr int kLines = 2000;
  for (auto _ : state) {
    auto run = [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
          for (int i = 0; i < kLines; ++i) write();
        });
      for (auto& t : threads) t.join();
    };
    pid_t child = ::fork();
    if (child == 0) {
      run();
      ::_exit(0);
    }
    run();
    ::waitpid(child, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * 4 * kLines);
}

void BM_LogLineTwoProcesses(benchmark::State& state) {
  QString file = LogFile();
  TwoProcesses(state, [&] {
    FrameworkLog::WriteLogLine(file, QtWarningMsg, "a message of the usual length for the log");
  });
}
BENCHMARK(BM_LogLineTwoProcesses)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainAppendTwoProcesses(benchmark::State& state) {
  QByteArray path = LogFile().toLocal8Bit() + ".plain2";
  QByteArray line = "2026-01-01T00:00:00.000 1234 Warning:  a message of the usual length for the log\n";
  TwoProcesses(state, [&] {
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    benchmark::DoNotOptimize(n);
    ::close(fd);
  });
}
BENCHMARK(BM_PlainAppendTwoProcesses)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
