// bench-libs: kw_centre nv_https_test_server CURL::libcurl
// Service requests against the gateway double over loopback HTTPS, each beside
// a reference in the same run:
//  - "LSMYBACKUPS" answered with 25,000 to 1,000,000 READ blocks (about 260 MB
//    at the most): the whole request, reply read into records, against the curl
//    command line fetching the same reply (goal: at most 1.5 times curl's time
//    at 100,000 and 1,000,000 blocks, linear in the blocks);
//  - 200 "GETLOAD" requests in a row against a bare libcurl post of the same
//    form with a fresh handle each and the same 5 ms pause (goal: at most 1.2 times).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "GatewayDouble.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/commands/C_KWNet.h"
#include "agent/commands/C_KWServer.h"
#include "agent/protocol/GateUrlTable.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "bench/Samples.h"

namespace {

std::string Item(const std::string& key, const std::string& value) {
  return "#" + key + "=" + std::to_string(value.size()) + "|" + value + "|";
}

std::string ListReply(int blocks) {
  std::string reply = "type=META" + Item("backup_point_used", "3") + Item("user_space_quota", "1000000") + "#;";
  reply.reserve(static_cast<size_t>(blocks) * 260);
  for (int i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    reply += "type=READ" + Item("backup_name", "Backup point " + n) + Item("workstation_id", "WS-" + n + "-0001") +
             Item("workstation_name", "workstation-" + n) + Item("session_name", "session") +
             Item("network_name", "network") + Item("nb_files", "123456") + Item("backup_space_used", "987654321") +
             Item("date_last_used", "2026-12-14 10:00:00") + Item("backup_unlimited", "0") + "#;";
  }
  return reply;
}

// The gateway double serves from a child process, forked before this process
// starts any thread: the server's own work on a reply of hundreds of megabytes
// (copying and encrypting it) then shares neither this process's memory map nor
// its allocator with the requests measured, and both sides of each ratio talk
// to the same server. The child takes "<blocks>\n" on its control socket,
// answers "LSMYBACKUPS" with that many blocks from then on and writes "ok\n";
// it ends when the socket closes.
struct GatewayChild {
  std::string root = "/tmp/nv-bench-service-" + std::to_string(getpid());
  std::unique_ptr<nvtest::TestCa> ca;
  pid_t pid = -1;
  int control = -1;
  std::string baseUrl;

  void Start() {
    ca = std::make_unique<nvtest::TestCa>(root + "/ca");
    ca->Issue("gateway", "IP:127.0.0.1");
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      ::close(ends[0]);
      Serve(ends[1]);
      ::_exit(0);
    }
    ::close(ends[1]);
    control = ends[0];
    baseUrl = ReadLine();
    if (baseUrl.empty()) std::abort();
  }

  void Serve(int socket) {
    nvtest::GatewayDouble gateway(ca->Cert("gateway"), ca->Key("gateway"));
    gateway.Start();
    gateway.Answer("LOGIN", nvtest::GatewayAnswer::Body("type=META" + Item("session", "T") + "#;"));
    gateway.Answer("GETLOAD", nvtest::GatewayAnswer::Body("5"));
    Send(socket, gateway.BaseUrl() + "\n");
    std::string line;
    char c;
    while (::read(socket, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      gateway.Answer("LSMYBACKUPS", nvtest::GatewayAnswer::Body(ListReply(std::atoi(line.c_str()))));
      line.clear();
      Send(socket, "ok\n");
    }
  }

  static void Send(int socket, const std::string& text) {
    if (::write(socket, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
  }

  // A line from the child, waited for two minutes at the most (a reply of a
  // million blocks is built in a few seconds).
  std::string ReadLine() {
    std::string line;
    char c;
    for (;;) {
      pollfd ready{control, POLLIN, 0};
      if (::poll(&ready, 1, 120000) != 1 || ::read(control, &c, 1) != 1) std::abort();
      if (c == '\n') return line;
      line += c;
    }
  }

  void AnswerList(int blocks) {
    const std::string line = std::to_string(blocks) + "\n";
    if (::write(control, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    if (ReadLine() != "ok") std::abort();
  }

  ~GatewayChild() {
    if (pid <= 0) return;
    ::close(control);
    // The child ends when its socket closes; one that does not is ended.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

GatewayChild& Gateway() {
  static GatewayChild child;
  return child;
}

struct Setup {
  GatewayChild& gateway = Gateway();
  Setup() {
    const std::string& root = gateway.root;
    setenv("PLAT_ROOT", root.c_str(), 1);
    const QString install = QString::fromStdString(root) + "/install/";
    QDir().mkpath(install);
    QFile::copy(QString(NV_CENTRE_TEST_DATA) + "/CoreConf.ini", install + "CoreConf.ini");
    QFile::copy(QString::fromStdString(gateway.ca->CaFile()), install + "cacert.pem");
    QFile options(install + "options.txt");
    options.open(QIODevice::WriteOnly);
    options.write("LogLevel=1\n");
    options.close();
    BootstrapAppCenter(11, 7, install);
    C_KWNet::SetVerifyPeer(true);
    GateUrlTable table(QString::fromStdString(gateway.baseUrl));
    TheAppCenter()->SetGateUrls(&table);
    C_KWDataLoginInfo record("me", "pw");
    if (C_KWServer().Login(&record) != 0) std::abort();
  }
  ~Setup() {
    ShutdownAppCenter();
    QDir(QString::fromStdString(gateway.root)).removeRecursively();
  }
};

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

void BM_ListBackups(benchmark::State& state) {
  Env();
  const int blocks = static_cast<int>(state.range(0));
  Gateway().AnswerList(blocks);
  for (auto _ : state) {
    C_KWServer server;
    int32_t pointQuota = 0, used = 0;
    int64_t quota = 0, freeSpace = 0;
    bool unlimited = false;
    QList<C_KWDataBackupInfo*> points;
    int result = -1;
    const double s = Timed([&] { result = server.Req_LIST_BACKUPS(pointQuota, used, quota, freeSpace, unlimited, points); });
    if (result != 0 || points.size() != blocks) state.SkipWithError("listing failed");
    qDeleteAll(points);
    state.SetIterationTime(s);
    nvbench::Record("ours " + std::to_string(blocks), s);
  }
}

void BM_CurlListBackups(benchmark::State& state) {
  Env();
  const int blocks = static_cast<int>(state.range(0));
  GatewayChild& gateway = Gateway();
  gateway.AnswerList(blocks);
  const std::string command = "curl -s --fail --cacert '" + gateway.ca->CaFile() +
                              "' -H 'Expect:' -F 'TORVEX=command=LSMYBACKUPS#;' -o /dev/null '" + gateway.baseUrl +
                              "gate/bastiongate.php'";
  for (auto _ : state) {
    int rc = 0;
    const double s = Timed([&] { rc = std::system(command.c_str()); });
    if (rc != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(s);
    nvbench::Record("curl " + std::to_string(blocks), s);
  }
}

constexpr int kLoads = 200;

void BM_GetLoad(benchmark::State& state) {
  Env();
  for (auto _ : state) {
    C_KWServer server;
    int32_t value = 0;
    const double s = Timed([&] {
      for (int i = 0; i < kLoads; ++i)
        if (server.Req_GETLOAD(value) != 0) std::abort();
    });
    state.SetIterationTime(s);
    nvbench::Record("getload", s / kLoads);
  }
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BareCurlPost(benchmark::State& state) {
  Env();
  GatewayChild& gateway = Gateway();
  const std::string url = gateway.baseUrl + "gate/bastiongate.php";
  const std::string form = std::string("KW\x05\x04", 4) + "command=GETLOAD#;";
  for (auto _ : state) {
    const double s = Timed([&] {
      for (int i = 0; i < kLoads; ++i) {
        CURL* curl = curl_easy_init();
        curl_mime* mime = curl_mime_init(curl);
        for (auto [name, value] : {std::pair<const char*, std::string>{"BASTIONTICKET", "T"}, {"TORVEX", form}}) {
          curl_mimepart* part = curl_mime_addpart(mime);
          curl_mime_name(part, name);
          curl_mime_data(part, value.data(), value.size());
        }
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, gateway.ca->CaFile().c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (curl_easy_perform(curl) != CURLE_OK) std::abort();
        curl_easy_cleanup(curl);
        curl_mime_free(mime);
        curl_slist_free_all(headers);
      }
    });
    state.SetIterationTime(s);
    nvbench::Record("bare", s / kLoads);
  }
}

BENCHMARK(BM_CurlListBackups)->Arg(25000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ListBackups)->Arg(25000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_GetLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the gateway's process is forked from this one.
  Gateway().Start();
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  for (int blocks : {25000, 100000, 1000000}) {
    const std::string ours = "ours " + std::to_string(blocks), curl = "curl " + std::to_string(blocks);
    if (nvbench::Has(ours) && nvbench::Has(curl))
      std::printf("LSMYBACKUPS %d blocks: %s curl's time (goal <= 1.5), %.2f us a block\n", blocks,
                  nvbench::Format(nvbench::RatioOf(ours, curl)).c_str(), 1e6 * nvbench::Median(ours) / blocks);
  }
  if (nvbench::Has("getload") && nvbench::Has("bare"))
    std::printf("GETLOAD: %.2f ms a request, %s a bare libcurl post (goal <= 1.2)\n", 1e3 * nvbench::Median("getload"),
                nvbench::Format(nvbench::RatioOf("getload", "bare")).c_str());
  benchmark::Shutdown();
  return 0;
}
