// bench-libs: plat
// The registry store: reads and writes of one value, and a key walk, against
// the SQLite hive in a fresh PLAT_ROOT. A write to the machine hive also
// writes the copy other users read; the user's hive has none, and its write
// is the reference.
#include "platform/Registry.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Root {
  Root() {
    char tmpl[] = "/tmp/nvbench-XXXXXX";
    if (char* made = ::mkdtemp(tmpl)) ::setenv("PLAT_ROOT", made, 1);
  }
};
Root g_root;

void BM_QueryValue(benchmark::State& state) {
  plat::RegKey key;
  plat::RegKey::Create(plat::RegRoot::LocalMachine, "SOFTWARE\\Bench", plat::kKeyAllAccess, key);
  key.SetValue("Path", plat::kRegSz, "C:\\Program Files\\Norvane", 25);
  std::vector<uint8_t> data;
  for (auto _ : state) {
    uint32_t type = 0;
    benchmark::DoNotOptimize(key.QueryValue("Path", &type, &data));
  }
}
BENCHMARK(BM_QueryValue);

void BM_OpenAndQuery(benchmark::State& state) {
  plat::RegKey key;
  plat::RegKey::Create(plat::RegRoot::LocalMachine, "SOFTWARE\\Bench\\A\\B", plat::kKeyAllAccess,
                       key);
  key.SetValue("v", plat::kRegSz, "x", 2);
  std::vector<uint8_t> data;
  for (auto _ : state) {
    plat::RegKey k;
    plat::RegKey::Open(plat::RegRoot::LocalMachine, "SOFTWARE\\Bench\\A\\B",
                       plat::kKeyRead | plat::kKeyWow64_64Key, k);
    benchmark::DoNotOptimize(k.QueryValue("v", nullptr, &data));
  }
}
BENCHMARK(BM_OpenAndQuery);

void BM_SetValue(benchmark::State& state) {
  plat::RegKey key;
  plat::RegKey::Create(plat::RegRoot::CurrentUser, "Software\\Bench", plat::kKeyAllAccess, key);
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    benchmark::DoNotOptimize(key.SetValue("Counter", plat::kRegDword, &n, 4));
  }
}
BENCHMARK(BM_SetValue);

void BM_SetMachineValue(benchmark::State& state) {
  plat::RegKey key;
  plat::RegKey::Create(plat::RegRoot::LocalMachine, "SOFTWARE\\Bench", plat::kKeyAllAccess, key);
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    benchmark::DoNotOptimize(key.SetValue("Counter", plat::kRegDword, &n, 4));
  }
}
BENCHMARK(BM_SetMachineValue);

}  // namespace

BENCHMARK_MAIN();
