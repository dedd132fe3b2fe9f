// bench-libs: kw_centre nv_https_test_server
// The remote vault against the gateway double's file store over loopback
// HTTPS, each beside a reference in the same run:
//  - "PUT" of a 512 MiB file (hash on, no encryption) against sha1sum then
//    curl -F file=@... (goal: at least 0.8 times their rate);
//  - the block download of that file (2 MiB blocks) against one curl download
//    of it (goal: at least 0.7 times its rate; the cost of a block is printed);
//  - "LIST" of 1,000,000 items, sorted, against curl of the same listing then
//    sort -t'|' -k2,2f (goal: at most 2 times their time), with the memory the
//    listing adds at its peak (goal: at most 2 times the reply's bytes). The
//    listing comes from a gateway double of its own in a child process, so
//    that what serving it costs is not counted as the vault's.
// NV_BENCH_VAULT_MB sets another file size, NV_BENCH_VAULT_LIST another count.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "GatewayDouble.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/commands/C_KWNet.h"
#include "agent/protocol/GateUrlTable.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/records/I_KWDataContainer.h"
#include "agent/vaults/C_KWVault.h"
#include "bench/Samples.h"

namespace {

// Set during static initialisation, so the forked child that builds the listing and the parent
// that checks its count hold the same number. Text that is not a number gives 0 through atoi.
const int kListItems = [] {
  const char* v = std::getenv("NV_BENCH_VAULT_LIST");
  return v ? std::atoi(v) : 1000000;
}();

// The variable counts MiB: the default 512 gives 512 * 1024 * 1024 = 536,870,912 bytes. The result
// is a whole number of MiB, which the 1 MiB chunks in Setup rely on to end exactly at this size.
uint64_t FileBytes() {
  const char* mb = std::getenv("NV_BENCH_VAULT_MB");
  return (mb ? std::strtoull(mb, nullptr, 10) : 512) * 1024 * 1024;
}

const std::string& Listing();

// A gateway double answering "LIST" with the listing, in a child process that
// lives until this process closes its end of a pipe (or ends).
struct ListServer {
  pid_t pid = -1;
  // Write end of the keep pipe. Nothing is ever written to it; holding it open is what keeps the
  // child alive.
  int hold = -1;
  std::string baseUrl;
  size_t replyBytes = 0;
  ListServer(const std::string& cert, const std::string& key) {
    int ready[2], keep[2];
    // On failure pid and hold stay -1, so the destructor neither closes nor waits.
    if (::pipe(ready) != 0 || ::pipe(keep) != 0) return;
    // Made before this process starts any thread: the child copies one.
    pid = ::fork();
    // The child must drop its own copy of keep's write end, or its read below would never see end
    // of file.
    if (pid == 0) {
      ::close(ready[0]);
      ::close(keep[1]);
      nvtest::GatewayDouble gateway(cert, key);
      // Listing() is first called here, after the fork, so its text is built in the child and
      // takes no memory in the process being measured.
      gateway.Answer("LIST", nvtest::GatewayAnswer::Body(Listing()));
      gateway.Start();
      // Two lines, the base URL and the reply's size in bytes, sent only after Start() has
      // returned.
      const std::string said = gateway.BaseUrl() + "\n" + std::to_string(Listing().size()) + "\n";
      if (::write(ready[1], said.data(), said.size()) < 0) ::_exit(1);
      ::close(ready[1]);
      // The read blocks until the parent's end of the pipe is closed, which the system also does
      // if the parent dies. _exit then skips the exit handlers and static destructors the child
      // inherited from the parent.
      char byte;
      while (::read(keep[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(keep[0]);
    hold = keep[1];
    // The loop runs to end of file, which comes once the child closes its write end or dies. The
    // parent's copy of that end has to be closed first, or the loop would hang.
    std::string said;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(ready[0], buffer, sizeof(buffer))) > 0) said.append(buffer, static_cast<size_t>(got));
    ::close(ready[0]);
    // A child that died before reporting leaves no newline: baseUrl stays empty and replyBytes 0.
    const size_t cut = said.find('\n');
    if (cut == std::string::npos) return;
    baseUrl = said.substr(0, cut);
    replyBytes = std::strtoull(said.c_str() + cut + 1, nullptr, 10);
  }
  // The close has to come before the wait: the child ends only on end of file, so the other order
  // would block forever.
  ~ListServer() {
    if (hold >= 0) ::close(hold);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

struct Setup {
  // The process id keeps runs at the same time in separate folders.
  std::string root = "/tmp/nv-bench-vault-" + std::to_string(getpid());
  std::unique_ptr<nvtest::TestCa> ca;
  std::unique_ptr<nvtest::GatewayDouble> gateway;
  std::unique_ptr<ListServer> lister;
  std::unique_ptr<C_KWVault> vault;
  QString local;
  Setup() {
    setenv("PLAT_ROOT", root.c_str(), 1);
    ca = std::make_unique<nvtest::TestCa>(root + "/ca");
    ca->Issue("gateway", "IP:127.0.0.1");
    // Needs the certificate issued just above, and forks before the app centre and the second
    // gateway double are brought up.
    lister = std::make_unique<ListServer>(ca->Cert("gateway"), ca->Key("gateway"));
    const QString install = QString::fromStdString(root) + "/install/";
    QDir().mkpath(install);
    QFile::copy(QString(NV_CENTRE_TEST_DATA) + "/CoreConf.ini", install + "CoreConf.ini");
    // The gateway's certificate comes from the test CA, so the CA file is installed here for the
    // peer check switched on below.
    QFile::copy(QString::fromStdString(ca->CaFile()), install + "cacert.pem");
    QFile options(install + "options.txt");
    options.open(QIODevice::WriteOnly);
    options.write("LogLevel=1\n");
    options.close();
    BootstrapAppCenter(11, 7, install);
    C_KWNet::SetVerifyPeer(true);
    C_KWServer::SetSessionTicket("T");
    C_KWServer::SetCommandVersion(5, "PUT");
    gateway = std::make_unique<nvtest::GatewayDouble>(ca->Cert("gateway"), ca->Key("gateway"));
    gateway->SetRecordLimit(4096);
    gateway->Start();
    gateway->Store().AddFolder("/Vault/");
    GateUrlTable table(QString::fromStdString(gateway->BaseUrl()));
    TheAppCenter()->SetGateUrls(&table);
    C_KWVaultRemoteConfig config("/Vault/");
    vault = std::make_unique<C_KWVault>();
    vault->Init(&config);
    local = QString::fromStdString(root) + "/big.bin";
    std::ofstream out(local.toStdString(), std::ios::binary);
    std::string chunk(1 << 20, '\0');
    uint32_t x = 1;
    for (uint64_t done = 0; done < FileBytes(); done += chunk.size()) {
      // The product wraps at 32 bits and the top byte is kept, as the low bits of such a generator
      // repeat after short periods. From x = 1 the first step gives 1015568748, whose top byte is
      // 60. x carries over between chunks, so they differ, and the fixed start gives the same file
      // in each run.
      for (char& c : chunk) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  // The vault goes first, while the gateway and app centre still stand. Resetting the lister ends
  // its child and waits for it; the folder goes last.
  ~Setup() {
    vault.reset();
    gateway.reset();
    lister.reset();
    ShutdownAppCenter();
    QDir(QString::fromStdString(root)).removeRecursively();
  }
  // --fail turns an HTTP error into a non-zero exit code, which the callers check. The empty
  // Expect header keeps curl from waiting for a "100 Continue" before a large body. The path is
  // appended as it is, so a base must end in a slash; an empty one means the file gateway.
  std::string Curl(const std::string& fields, const std::string& output, const std::string& base = {}) const {
    return "curl -s --fail --cacert '" + ca->CaFile() + "' -H 'Expect:' " + fields + " -o '" + output + "' '" +
           (base.empty() ? gateway->BaseUrl() : base) + "gate/bastiongate.php'";
  }
  // The vault's requests go to the gateway double at `base`.
  void UseGateway(const std::string& base) const {
    GateUrlTable table(QString::fromStdString(base));
    TheAppCenter()->SetGateUrls(&table);
  }
};

// Built on the first call, which the benchmarks make before their timed part, and destroyed at
// exit.
Setup& Env() {
  static Setup setup;
  return setup;
}

template <typename F>
double Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReferencePut(benchmark::State& state) {
  Setup& env = Env();
  const std::string path = env.local.toStdString();
  // Stored under another name than the vault's big.bin, so neither upload replaces the other's
  // file. With && a failing sha1sum also fails the run.
  const std::string command = "sha1sum '" + path + "' > /dev/null && " +
                              env.Curl("-F command=PUT -F param1=/Vault/ -F param2=reference.bin -F option1=O "
                                       "-F 'file=@" + path + "'",
                                       "/dev/null");
  for (auto _ : state) {
    int rc = 0;
    const double s = Timed([&] { rc = std::system(command.c_str()); });
    if (rc != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(s);
    nvbench::Record("put reference", s);
  }
}

// Leaves /Vault/big.bin in the store, which both download benchmarks read. The gateway is set each
// time because BM_VaultList points the vault at the listing's server.
void BM_VaultPut(benchmark::State& state) {
  Setup& env = Env();
  env.UseGateway(env.gateway->BaseUrl());
  for (auto _ : state) {
    C_KWDataRemoteFileInfo record(0, "bench");
    record.SetFullPath("/big.bin");
    int result = -1;
    const double s = Timed([&] { result = env.vault->Req_PUT(1, env.local, &record, true, 0); });
    if (result != 0) state.SkipWithError("upload failed");
    state.SetIterationTime(s);
    nvbench::Record("put", s);
  }
}

void BM_ReferenceGet(benchmark::State& state) {
  Setup& env = Env();
  const std::string target = env.root + "/reference.out";
  const std::string command = env.Curl("-F command=GET -F param1=/Vault/ -F param2=big.bin", target);
  for (auto _ : state) {
    // Removed outside the timed part, so each run writes a new file.
    QFile::remove(QString::fromStdString(target));
    int rc = 0;
    const double s = Timed([&] { rc = std::system(command.c_str()); });
    if (rc != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(s);
    nvbench::Record("get reference", s);
  }
}

void BM_VaultGetBlocks(benchmark::State& state) {
  Setup& env = Env();
  env.UseGateway(env.gateway->BaseUrl());
  // No listing has filled the record, so its id is looked up in the store and its size set by
  // hand.
  const auto node = env.gateway->Store().Get(env.gateway->Store().IdOf("/Vault/big.bin"));
  C_KWDataRemoteFileInfo record(0, "bench");
  record.SetFullPath("/big.bin");
  record.SetDid(QString::number(node.id));
  record.SetSize(FileBytes());
  for (auto _ : state) {
    QString target = QString::fromStdString(env.root) + "/vault.out";
    QFile::remove(target);
    int result = -1;
    const double s = Timed([&] { result = env.vault->Req_GET(0, &record, target, 0); });
    if (result != 0) state.SkipWithError("download failed");
    state.SetIterationTime(s);
    nvbench::Record("get", s);
  }
}

// Built once; the four leading bytes mean it is never empty afterwards, even with no items.
const std::string& Listing() {
  static std::string body;
  if (!body.empty()) return body;
  body = std::string("KW\x05\x03", 4);
  body.reserve(static_cast<size_t>(kListItems) * 110);
  uint32_t x = 7;
  for (int i = 0; i < kListItems; ++i) {
    x = x * 1664525u + 1013904223u;
    // Multiplier and increment are both odd, so x alternates between even and odd and the names
    // between "item" and "Item": a sort has to ignore case to order them. The first line has x =
    // 1025555898, giving "item 552823.txt", size 55898 and id 1000.
    const std::string name = (x & 1 ? "Item " : "item ") + std::to_string(x % 1000003) + ".txt";
    body += "F|" + name + "|" + std::to_string(x % 100000) + "|RWSDelRen|2026-12-01 08:00:00|2026-12-14 10:00:00|" +
            std::to_string(1000 + i) + "|0|0| |0123456789ABCDEF0123456789ABCDEF01234567|NOT_CRYPTED|1|10\n";
  }
  return body;
}

void BM_ReferenceList(benchmark::State& state) {
  Setup& env = Env();
  const std::string file = env.root + "/listing.txt";
  const std::string command = env.Curl("-F command=LIST -F param1=/Vault/list/", file, env.lister->baseUrl) +
                              " && sort -t'|' -k2,2f '" + file + "' > /dev/null";
  for (auto _ : state) {
    int rc = 0;
    const double s = Timed([&] { rc = std::system(command.c_str()); });
    if (rc != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(s);
    nvbench::Record("list reference", s);
  }
}

void BM_VaultList(benchmark::State& state) {
  Setup& env = Env();
  env.UseGateway(env.lister->baseUrl);
  C_KWDataFolderInfo folder("/list/", 0, "bench");
  for (auto _ : state) {
    I_KWDataContainer* out = nullptr;
    int result = -1;
    double s = 0;
    // The timer sits inside the memory measurement, so the latter's own setup and reading stay out
    // of the time.
    const double peak = nvbench::PeakMemoryOf([&] {
      s = Timed([&] {
        ListOptions options;
        result = env.vault->Req_LIST(0, &folder, &out, &options);
      });
    });
    nvbench::Record("list memory", peak / static_cast<double>(env.lister->replyBytes));
    if (result != 0 || !out || out->GetCount() != kListItems) state.SkipWithError("listing failed");
    // The caller owns the container. It is freed after the clock stops, and deleting null after a
    // failure does nothing.
    delete out;
    state.SetIterationTime(s);
    nvbench::Record("list", s);
  }
}

// Registration order matters: BM_VaultPut must come before the two downloads of its file. Manual
// time makes the library report the seconds from Timed, without the preparation in each loop.
BENCHMARK(BM_ReferencePut)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_VaultPut)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ReferenceGet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_VaultGetBlocks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ReferenceList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_VaultList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  const double mb = static_cast<double>(FileBytes()) / (1024 * 1024);
  // A benchmark filter may leave out either side, so a ratio is printed only when both have
  // results. Rate is the inverse of time, so the reference's time goes first: 1.0 s against 1.25 s
  // is 0.8.
  if (nvbench::Has("put") && nvbench::Has("put reference"))
    std::printf("PUT %.0f MiB: %s the rate of sha1sum + curl (goal >= 0.8)\n", mb,
                nvbench::Format(nvbench::RatioOf("put reference", "put")).c_str());
  if (nvbench::Has("get") && nvbench::Has("get reference")) {
    // Blocks are 2 MiB, so 512 MiB makes 256 of them; a download 0.512 s slower than curl's costs
    // 2.00 ms a block.
    const double blocks = mb / 2;
    std::printf("GET %.0f MiB in blocks: %s the rate of one curl download (goal >= 0.7), %.2f ms a block over it\n",
                mb, nvbench::Format(nvbench::RatioOf("get reference", "get")).c_str(),
                1e3 * (nvbench::Median("get") - nvbench::Median("get reference")) / blocks);
  }
  if (nvbench::Has("list") && nvbench::Has("list reference"))
    std::printf("LIST %d items sorted: %s the time of curl + sort (goal <= 2); memory at its peak %s the "
                "reply's %.0f MB (goal <= 2)\n",
                kListItems, nvbench::Format(nvbench::RatioOf("list", "list reference")).c_str(),
                nvbench::Format(nvbench::SpreadOf("list memory")).c_str(),
                static_cast<double>(Env().lister->replyBytes) / 1e6);
  return 0;
}
