// bench-libs: kw_stores sqlite3
// A record file of 100,000 remote-file records read whole (GetAll) against
// SQLite selecting the same texts in id order, each text passed to the same
// object factory; then the cost of one Add to a sorted record file of 10,000
// and 100,000 records beside one SQLite insert (its own transaction) of the
// same text into a table of as many rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/protocol/ValueList.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/stores/C_KWDataInfoFile.h"

namespace {

constexpr int kRecords = 100000;

const std::string& WorkDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/nvbench-records-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  return dir;
}

// Even numbers are present; odd ones are added by the Add benchmarks.
QString Text(int n) {
  C_KWDataRemoteFileInfo r;
  r.SetFullPath(QStringLiteral("/backup/docs/sub%1/file%2.txt").arg(n % 97).arg(n, 8, 10, QChar('0')));
  r.SetSize(uint64_t(n) * 37);
  r.SetDate(QStringLiteral("2012-01-01 00:00:00"));
  r.SetVaultID(13000);
  return r.Serialize();
}

// A sorted record file of `count` records written as its three files.
QString MakeRecordFile(const std::string& name, int count) {
  const QString path = QString::fromStdString(WorkDir() + "/" + name);
  std::vector<std::pair<QString, QByteArray>> byId;
  for (int i = 0; i < count; ++i) {
    const QString text = Text(2 * i);
    C_KWDataRemoteFileInfo r;
    r.Unserialize(text);
    byId.emplace_back(r.GetID(), text.toUtf8());
  }
  std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) {
    return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
  });
  QByteArray data, index;
  for (const auto& [id, text] : byId) {
    const uint32_t o = uint32_t(data.size()), l = uint32_t(text.size());
    const char e[6] = {char(o & 0xff), char(o >> 8 & 0xff), char(o >> 16 & 0xff), char(o >> 24 & 0xff),
                       char(l & 0xff), char(l >> 8 & 0xff)};
    index.append(e, 6);
    data += text;
  }
  FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
  std::fwrite(data.constData(), 1, size_t(data.size()), f);
  std::fclose(f);
  f = std::fopen((path + ".idx").toLocal8Bit().constData(), "wb");
  std::fwrite(index.constData(), 1, size_t(index.size()), f);
  std::fclose(f);
  ValueList counts(path + ".count");
  counts.Set("count", QString::number(count));
  counts.Set("fcount", QString::number(count));
  counts.Set("size", "0");
  counts.Save(true, 3);
  return path;
}

sqlite3* MakeTable(const std::string& name, int count) {
  sqlite3* db = nullptr;
  sqlite3_open((WorkDir() + "/" + name + ".db").c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE r (id INTEGER PRIMARY KEY, text TEXT NOT NULL)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO r (id, text) VALUES (?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < count; ++i) {
    const QByteArray text = Text(2 * i).toUtf8();
    sqlite3_bind_int(insert, 1, 2 * i);
    sqlite3_bind_text(insert, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

QString g_allPath;
sqlite3* g_allDb = nullptr;

void RecordFileGetAll(benchmark::State& state) {
  C_KWDataInfoFile file(g_allPath);
  for (auto _ : state) {
    QList<I_KWDataInfo*> all = file.GetAll(false);
    if (all.size() != kRecords) state.SkipWithError("count");
    state.PauseTiming();
    qDeleteAll(all);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void SqliteSelectAll(benchmark::State& state) {
  sqlite3* db = g_allDb;
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT text FROM r ORDER BY id", -1, &select, nullptr);
    QList<I_KWDataInfo*> all;
    while (sqlite3_step(select) == SQLITE_ROW) {
      const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                                             sqlite3_column_bytes(select, 0));
      I_KWSerialize* made = nullptr;
      if (C_KWDataUtils::CreateFromSerialized(text, &made)) all.append(dynamic_cast<I_KWDataInfo*>(made));
    }
    sqlite3_finalize(select);
    if (all.size() != kRecords) state.SkipWithError("count");
    state.PauseTiming();
    qDeleteAll(all);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void RecordFileAdd(benchmark::State& state) {
  const int count = int(state.range(0));
  const QString path = MakeRecordFile("add" + std::to_string(count), count);
  C_KWDataInfoFile file(path);
  int n = 1;
  for (auto _ : state) {
    state.PauseTiming();
    C_KWDataRemoteFileInfo r;
    r.Unserialize(Text((n * 7919) % (2 * count) | 1));  // an odd id somewhere in the file
    n += 2;
    state.ResumeTiming();
    file.Add(&r);
  }
}

void SqliteInsert(benchmark::State& state) {
  const int count = int(state.range(0));
  sqlite3* db = MakeTable("add" + std::to_string(count), count);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO r (id, text) VALUES (?, ?)", -1, &insert, nullptr);
  int n = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const int id = (n * 7919) % (2 * count) | 1;
    const QByteArray text = Text(id).toUtf8();
    n += 2;
    state.ResumeTiming();
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

// Taken in turns, twice each, as the machine's load changes over the run.
BENCHMARK(RecordFileGetAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(SqliteSelectAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RecordFileGetAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(SqliteSelectAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RecordFileAdd)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();
BENCHMARK(SqliteInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both stores exist before either is timed, and the heap has held one full
  // listing, so that neither side pays for the first growth of the heap.
  g_allPath = MakeRecordFile("all", kRecords);
  g_allDb = MakeTable("all", kRecords);
  {
    C_KWDataInfoFile file(g_allPath);
    qDeleteAll(file.GetAll(false));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(WorkDir());
  return 0;
}
