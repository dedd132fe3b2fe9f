// bench-libs: kw_records kw_foundation
// One million vault listing lines read into records (Import) and written with
// Serialize, against QJsonDocument parsing and writing the same fields as one
// JSON object per line; then the Serialize -> object factory round trip of each
// record class, in records per second.
#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "agent/foundation/KWList.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataBookmarkInfo.h"
#include "agent/records/C_KWDataContactsInfo.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "agent/records/C_KWDataMailInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWVersionInfo.h"

namespace {

// Builds one listing in memory twice, as text lines and as JSON objects, then times importing and
// serializing the lines against parsing and rewriting the JSON, and after that a round trip
// through text for eight sample records. MakeListing has to run first: both listing benchmarks
// read its globals, and the remote sample imports its second line. The benchmarks share Timed,
// which gives the library its own clock reading and also keeps it in g_seconds, where main finds
// the figures for the closing summary.
constexpr int kLines = 1000000;
constexpr int kRoundTrips = 100000;
// Paired with the fields by position: key k names field k of a line. The fourteen keys fit the
// longer file line exactly, so a field added there needs a key here, or the loop in MakeListing
// reads past the end. A directory line uses the first nine, up to "code".
const char* const kKeys[] = {"kind",   "path", "size", "rights", "datem",  "dated",    "did",
                             "former", "code", "meta", "digest", "crypto", "versions", "vsize"};

std::vector<QStringList> g_fields;
std::vector<QString> g_lines;
std::vector<QByteArray> g_json;
// Seconds of the latest pass, under the name given to Timed. A missing name means that the
// benchmark did not run.
std::map<std::string, double> g_seconds;

// Nine file lines of fourteen fields for one directory line of nine.
void MakeListing() {
  g_fields.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    QStringList f;
    if (i % 10 == 0) {
      f = {"D", QStringLiteral("dir%1").arg(i), "0",    "RWDelRenOlc", "2012-01-01 00:00:00",
           "x", QStringLiteral("did%1").arg(i), "from", "13000"};
    } else {
      // For i = 123 the path is sub26/file123.txt and the size 4551. The largest size, 999999 * 37
      // = 36999963, still fits an int.
      f = {"F",
           QStringLiteral("sub%1/file%2.txt").arg(i % 97).arg(i),
           QString::number(i * 37),
           "RWDelRen",
           "2012-01-01 00:00:00",
           "2012-02-02 10:00:00",
           QStringLiteral("did%1").arg(i),
           "old/path.txt",
           " ",
           "2|#type=1|0|#hidden=1|0|#;",
           "0123456789abcdef0123456789abcdef01234567",
           "KW3DESCBC",
           "2",
           "4096"};
    }
    g_lines.push_back(JoinList(f, '|'));
    QJsonObject o;
    // Every value goes in as a string, the sizes too, so the JSON side converts no numbers.
    for (int k = 0; k < f.size(); ++k) o.insert(QLatin1String(kKeys[k]), f[k]);
    g_json.push_back(QJsonDocument(o).toJson(QJsonDocument::Compact));
    g_fields.push_back(f);
  }
}

// Runs `work` once per pass and times nothing else. `items` is what one call of `work` handles,
// which turns the time into a rate. SetIterationTime counts only for benchmarks registered with
// UseManualTime, so each registration in main asks for it.
template <class Work>
void Timed(benchmark::State& state, const char* name, int items, Work work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    g_seconds[name] = s;
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_ListingImportSerialize(benchmark::State& state) {
  Timed(state, "records", kLines, [] {
    int64_t bytes = 0;
    for (const QString& line : g_lines) {
      // Fresh for each line, so a line that Import refuses adds 0 bytes rather than the previous
      // line's length.
      QString text;
      // The first character is the kind field and picks the class: D for a folder, anything else
      // for a remote file.
      if (line.startsWith(QLatin1Char('D'))) {
        C_KWDataFolderInfo folder;
        if (folder.Import(line, QStringLiteral("/listed/"), 7, QStringLiteral("-")))
          text = folder.Serialize();
      } else {
        C_KWDataRemoteFileInfo file;
        if (file.Import(line, QStringLiteral("/listed/"), 7, QStringLiteral("-")))
          text = file.Serialize();
      }
      bytes += text.size();
    }
    // Using the sum keeps the compiler from dropping the work that produced it.
    benchmark::DoNotOptimize(bytes);
  });
}

void BM_JsonParseWrite(benchmark::State& state) {
  Timed(state, "json", kLines, [] {
    int64_t bytes = 0;
    for (const QByteArray& line : g_json) {
      const QJsonObject in = QJsonDocument::fromJson(line).object();
      QJsonObject out;
      for (const char* key : kKeys) {
        const QString value = in.value(QLatin1String(key)).toString();
        // A key absent from the input reads as an empty string and is skipped, so a directory line
        // is written back with its nine fields, not fourteen. The single space in a file's "code"
        // is not empty and stays.
        if (!value.isEmpty()) out.insert(QLatin1String(key), value);
      }
      bytes += QJsonDocument(out).toJson(QJsonDocument::Compact).size();
    }
    benchmark::DoNotOptimize(bytes);
  });
}

// One record of each class, filled the way the agent fills it.
std::map<std::string, std::function<I_KWSerialize*()>> Samples() {
  // Factories rather than objects: each call allocates a new record that the caller must delete.
  // The map sorts by name, so the benchmarks are registered and reported from "backup" to
  // "remote".
  return {
      {"file",
       [] { return new C_KWDataFileInfo("/docs/report.pdf", "2012-01-01 00:00:00", 123456); }},
      {"folder", [] { return new C_KWDataFolderInfo("/docs/photos/", 200001, "-"); }},
      {"remote",
       [] {
         auto* r = new C_KWDataRemoteFileInfo;
         r->Import(g_lines[1], QStringLiteral("/listed/"), 7, QStringLiteral("-"));
         return r;
       }},
      {"mail",
       [] {
         auto* m = new C_KWDataMailInfo;
         m->SetSubject(QStringLiteral("Quarterly figures"));
         m->SetSender(QStringLiteral("ann@example.org"));
         m->SetDate(QStringLiteral("2012-01-01 00:00:00"));
         m->SetPath(QStringLiteral("/Inbox/"));
         return m;
       }},
      {"bookmark", [] { return new C_KWDataBookmarkInfo("News", "http://example.org/news", 1); }},
      {"contacts",
       [] {
         return new C_KWDataContactsInfo("ann", "ann@example.org", "Ann", "Lee", "+33", "h", 1);
       }},
      {"login",
       [] {
         auto* l = new C_KWDataLoginInfo("ann", "secret");
         l->SetDomain(QStringLiteral("dom"));
         return l;
       }},
      {"backup", [] { return new C_KWDataBackupInfo; }},
  };
}

void BM_RoundTrip(benchmark::State& state, const std::string& name,
                  const std::function<I_KWSerialize*()>& make) {
  // Made before Timed starts its clock, so building the sample is not measured.
  std::unique_ptr<I_KWSerialize> sample(make());
  Timed(state, name.c_str(), kRoundTrips, [&] {
    for (int i = 0; i < kRoundTrips; ++i) {
      I_KWSerialize* out = nullptr;
      // The sample is serialized anew in each turn, and the object made from the text is deleted
      // below, so the time covers writing, parsing, allocation and release.
      if (!C_KWDataUtils::CreateFromSerialized(sample->Serialize(), &out)) {
        state.SkipWithError("refused");
        // Leaves only the lambda; the error set above marks the run as failed.
        return;
      }
      delete out;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  MakeListing();
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("ListingImportSerialize", BM_ListingImportSerialize)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("JsonParseWrite", BM_JsonParseWrite)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Kept until the end, as the summary goes through the same names again.
  const auto samples = Samples();
  for (const auto& [name, make] : samples) {
    benchmark::RegisterBenchmark(("RoundTrip/" + name).c_str(), BM_RoundTrip, name, make)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // A benchmark filter on the command line can leave either side out. Asking with count first
  // matters because operator[] would insert 0 seconds and the rate would divide by it. The ratio
  // is JSON time over record time: 5 s against 2 s prints 2.50x, so above 1 the records are
  // faster.
  if (g_seconds.count("records") && g_seconds.count("json")) {
    std::printf("listing: records %.0f lines/s, json %.0f lines/s, ratio %.2fx\n",
                kLines / g_seconds["records"], kLines / g_seconds["json"],
                g_seconds["json"] / g_seconds["records"]);
  }
  for (const auto& [name, make] : samples) {
    if (g_seconds.count(name))
      std::printf("round trip %-9s %.0f records/s\n", name.c_str(), kRoundTrips / g_seconds[name]);
  }
  return 0;
}
