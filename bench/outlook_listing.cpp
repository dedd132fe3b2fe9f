// bench-libs: kw_mail
// Listing an Outlook folder of many messages (the 15222 list) against a plain
// scan of the same messages' headers by awk, stopping at each message's first
// blank line, in the same run; at 5,000, 20,000 and 100,000 messages, so that
// the time per message shows the listing is linear. The listing also reports
// the memory it adds at its peak over the bytes of the list file it writes
// (goal: at most 4 times).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/OutlookMessages.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStoreClasses.h"
#include "bench/Samples.h"

namespace {

std::string g_root;

// A store whose "Archives" holds one folder per size, filled once.
QString FolderOf(int count) {
  static std::map<int, QString> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  const QString dir = QString::fromStdString(g_root) + "/store/Archives/" + QString::number(count);
  QDir().mkpath(dir);
  for (int i = 1; i <= count; ++i) {
    QFile f(dir + QString("/%1.eml").arg(i, 4, 10, QChar('0')));
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(QString("From: \"Sender %1\" <s%1@example.org>\r\nTo: bob@example.org\r\n"
                    "Subject: Message %2\r\nDate: Tue, 01 Mar 2011 10:%3:00 +0000\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nBody of message %2.\r\n")
                .arg(i % 97)
                .arg(i)
                .arg(i % 60, 2, 10, QChar('0'))
                .toLatin1());
  }
  made[count] = dir;
  return dir;
}

void Report(benchmark::State& state, int count) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  // Seconds per message, printed with an SI prefix ("12u" is 12 microseconds).
  state.counters["s_per_message"] = benchmark::Counter(
      static_cast<double>(count) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OutlookMessageList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  FolderOf(count);
  const QString list = QString::fromStdString(g_root) + "/list";
  auto listing = [&] {
    AxObject app("Outlook.Application");
    AxObject* ns = app.querySubObject("GetNameSpace(char*)", "MAPI");
    AxObject* folder = ns->querySubObject("Folders")->querySubObject("Item(char*)", "Archives")
                           ->querySubObject("Folders")->querySubObject("Item(char*)", QString::number(count));
    return GetOutlookMessagesList(folder, list);
  };
  for (auto _ : state)
    if (!listing()) state.SkipWithError("listing failed");
  // The listing's own memory: measured once more, untimed, after the mail
  // store stand-in has read its folder (its own cache of the folder's files is
  // no part of the listing).
  const double peak = nvbench::PeakMemoryOf(listing);
  const double bytes = static_cast<double>(QFileInfo(list).size());
  state.counters["memory_over_list_file"] = bytes > 0 ? peak / bytes : 0;
  state.counters["list_file_MB"] = bytes / 1e6;
  Report(state, count);
}

void BM_AwkHeaderScan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string dir = FolderOf(count).toStdString();
  const std::string command = "find '" + dir + "' -name '*.eml' -exec awk '/^\\r?$/ { nextfile } "
                              "/^(From|Subject|Date):/ { print FILENAME \"|\" $0 }' {} + > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("awk failed");
  }
  Report(state, count);
}

BENCHMARK(BM_AwkHeaderScan)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutlookMessageList)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/nv-bench-listing-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  ::setenv("PLAT_ROOT", tmpl, 1);
  ::setenv("TZ", "UTC", 1);
  ax::CoInitialize();
  QDir().mkpath(QString::fromStdString(g_root) + "/store/Archives");
  if (!ax::InstallOutlook(QString::fromStdString(g_root) + "/store") || !ax::RegisterSafeItems()) return 1;
  dllBaseName = "Redemption.";
  safeClassPrefix = "Safe";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ax::CoUninitialize();
  std::system(("rm -rf '" + g_root + "'").c_str());
  return 0;
}
