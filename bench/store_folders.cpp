// bench-libs: kw_mail
// The folder trees of the mail stores: the Outlook Express store's (LF,
// GetOEFoldersTree) and the Outlook stores' (OFL, GetOutlookFoldersList), over
// stores of 300, 1,200 and 5,000 folders, each with its ".folder", against a
// plain walk of the same folders that reads every ".folder" once, in the same
// run. The time per folder shows whether a folder of a large store costs what
// one of a small store does (goal: at 5,000 folders within 1.5 times of at 300).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "agent/mail/OutlookExpress.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/MailStoreClasses.h"

namespace {

std::string g_root;

// Folders come in groups as a person files mail: a folder of 24 sub-folders.
constexpr int kGroup = 25;

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) std::abort();
}

struct Stores {
  std::string oe, outlook;
};

// The stores of `count` folders, made once: the Outlook Express store, and
// an Outlook store root holding one store.
const Stores& StoresOf(int count) {
  static std::map<int, Stores> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  Stores s{g_root + "/oe-" + std::to_string(count), g_root + "/outlook-" + std::to_string(count)};
  const std::string personal = s.outlook + "/1-personal";
  std::filesystem::create_directories(s.oe);
  std::filesystem::create_directories(personal);
  Write(s.oe + "/.folder", "Name=Local Folders\nNextFolderId=" + std::to_string(count + 1) + "\n");
  Write(personal + "/.folder", "Name=Personal Folders\n");
  for (int id = 1; id <= count; ++id) {
    const int group = (id - 1) / kGroup;
    const bool top = (id - 1) % kGroup == 0;
    const std::string name = top ? "G" + std::to_string(group) : "F" + std::to_string(id);
    const std::string below = top ? "" : "/G" + std::to_string(group);
    for (const std::string& store : {s.oe, personal})
      std::filesystem::create_directory(store + below + "/" + name);
    Write(s.oe + below + "/" + name + "/.folder",
          "Name=" + name + "\nId=" + std::to_string(id) + "\n");
    Write(personal + below + "/" + name + "/.folder", "Name=" + name + "\n");
  }
  return made[count] = s;
}

void Report(benchmark::State& state, int count) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  // Seconds per folder, printed with an SI prefix ("12u" is 12 microseconds).
  state.counters["s_per_folder"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainFolderWalk(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string oe = StoresOf(count).oe;
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(oe)) {
      if (!e.is_directory()) continue;
      std::ifstream in(e.path() / ".folder", std::ios::binary);
      bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  Report(state, count);
}

void BM_OEFolderTree(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ax::SetOEStoreRoot(QString::fromStdString(StoresOf(count).oe));
  const QString list = QString::fromStdString(g_root) + "/lf";
  for (auto _ : state)
    if (!GetOEFoldersTree(list)) state.SkipWithError("LF failed");
  Report(state, count);
}

void BM_OutlookFolderTree(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ax::InstallOutlook(QString::fromStdString(StoresOf(count).outlook));
  const QString list = QString::fromStdString(g_root) + "/ofl";
  for (auto _ : state)
    if (!GetOutlookFoldersList(list)) state.SkipWithError("OFL failed");
  Report(state, count);
}

BENCHMARK(BM_PlainFolderWalk)
    ->Arg(300)
    ->Arg(1200)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OEFolderTree)
    ->Arg(300)
    ->Arg(1200)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OutlookFolderTree)
    ->Arg(300)
    ->Arg(1200)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/nv-bench-store-folders-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  ::setenv("PLAT_ROOT", tmpl, 1);
  // The benchmark measures time, not the descriptors a walk holds (the
  // process tests run the verbs under a limit of them): it may hold as many
  // as the system lets it.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ax::CoInitialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ax::CoUninitialize();
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  return 0;
}
