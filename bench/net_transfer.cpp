// bench-libs: kw_commands nv_https_test_server
// A large download and upload over loopback HTTPS through the transport,
// against the curl command line on the same server in the same run (goal: at
// least 0.9 times curl's rate). NV_BENCH_NET_MB sets the size (default 1024 MiB).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HttpsTestServer.h"
#include "agent/commands/C_KWNet.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "bench/Samples.h"

namespace {

size_t Bytes() {
  // The setting is read anew at each call, so it must stay the same for the whole run: the
  // server's reply, the upload file and the byte counts all take their size from here. The shift
  // turns MiB into bytes, so the default 1024 gives 1,073,741,824. Text that is no number counts
  // as 0.
  const char* mb = std::getenv("NV_BENCH_NET_MB");
  return static_cast<size_t>(mb ? std::atol(mb) : 1024) << 20;
}

// Takes every command the transport reports and drops it. Returning true each time keeps the
// receiver from ever giving a refusal during a timed transfer.
struct Quiet : I_KWCommandReceive {
  bool Receive(const I_KWCommand*) override { return true; }
};

// The server, its CA and the upload file live for the whole run.
struct Setup {
  // Declared first because members are initialised in this order, and the CA and the upload path
  // are both built from it. The process id keeps runs at the same time apart.
  std::string folder = "/tmp/nv-bench-net-" + std::to_string(getpid());
  nvtest::TestCa ca{folder};
  std::unique_ptr<nvtest::HttpsTestServer> server;
  std::string block = std::string(1 << 20, 'd');
  std::string upload = folder + "/up.bin";
  Setup() {
    ca.Issue("server", "IP:127.0.0.1");
    ca.Issue("client", "DNS:client");
    server = std::make_unique<nvtest::HttpsTestServer>(ca.Cert("server"), ca.Key("server"));
    server->Server().Get("/down", [this](const httplib::Request&, httplib::Response& res) {
      // The library calls the provider again with what is left of the body until all of it has
      // been sent. Each call writes at most the 1 MiB block, so a reply of 1 GiB takes 1,024 calls
      // or more and is never held whole in memory.
      res.set_content_provider(Bytes(), "application/octet-stream",
                               [this](size_t, size_t length, httplib::DataSink& sink) {
                                 return sink.write(block.data(), std::min(length, block.size()));
                               });
    });
    server->Server().Post("/up", [](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
      // The library reads a multipart body through two callbacks, one for a part's header and one
      // for its data, and any other body through one. All of them drop the data and return true,
      // since false would end the reading early.
      if (req.is_multipart_form_data())
        reader([](const httplib::MultipartFormData&) { return true; },
               [](const char*, size_t) { return true; });
      else
        reader([](const char*, size_t) { return true; });
      res.set_content("1", "text/plain");
    });
    server->Start();
    FILE* f = std::fopen(upload.c_str(), "wb");
    // Bytes() is a whole number of MiB, so whole blocks add up to exactly that size.
    for (size_t done = 0; done < Bytes(); done += block.size()) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    // The transport verifies the peer against our CA through the client-certificate settings.
    C_KWNet::SetClientCertificate(QString::fromStdString(ca.Cert("client")));
    C_KWNet::SetClientKey(QString::fromStdString(ca.Key("client")));
    C_KWNet::SetCAFile(QString::fromStdString(ca.CaFile()));
    C_KWNet::SetKeyPassword(QString());
  }
  ~Setup() {
    // The server goes first, while the certificate and key files it was given still exist; only
    // then is the folder removed, with the downloads in it.
    server.reset();
    QDir(QString::fromStdString(folder)).removeRecursively();
  }
};

Setup& Env() {
  // Built by the first benchmark that asks for it, and outside the timed call, so issuing
  // certificates and writing the upload file count for no side. It is destroyed after main
  // returns.
  static Setup setup;
  return setup;
}

void Record(benchmark::State& state, const char* name, double seconds) {
  state.SetIterationTime(seconds);
  nvbench::Record(name, seconds);
  // This sets a total for the run, not an amount per iteration. It is right because each benchmark
  // is registered with one iteration; with more, it would have to be multiplied.
  state.SetBytesProcessed(static_cast<int64_t>(Bytes()));
}

template <typename F>
double Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NetDownload(benchmark::State& state) {
  Setup& env = Env();
  Quiet quiet;
  for (auto _ : state) {
    C_KWNet net;
    net.SetReceiver(&quiet);
    net.m_expectedSize = static_cast<int64_t>(Bytes());
    QByteArray reply;
    int result = -1;
    const double s = Timed([&] {
      result = net.RequestForm(1, QString::fromStdString(env.server->Url("/down")), nullptr, nullptr,
                               QString::fromStdString(env.folder + "/down.bin"), reply, QString(), false);
    });
    if (result != 0) state.SkipWithError("download failed");
    Record(state, "download", s);
  }
}

void BM_CurlDownload(benchmark::State& state) {
  Setup& env = Env();
  for (auto _ : state) {
    // With --fail an HTTP error gives a non-zero exit code instead of a saved error page. The
    // output goes to the same folder as the transport's download, so both sides write a file
    // there. Curl's time includes starting the shell and the process.
    const std::string command = "curl -s --fail --cacert '" + env.ca.CaFile() + "' -o '" + env.folder +
                                "/curl.bin' '" + env.server->Url("/down") + "'";
    int rc = 0;
    const double s = Timed([&] { rc = std::system(command.c_str()); });
    if (rc != 0) state.SkipWithError("curl failed");
    Record(state, "curl download", s);
  }
}

void BM_NetUpload(benchmark::State& state) {
  Setup& env = Env();
  Quiet quiet;
  for (auto _ : state) {
    C_KWNet net;
    net.SetReceiver(&quiet);
    C_KWNet::FileParts parts{{"file", QString::fromStdString(env.upload)}};
    C_KWNet::Fields fields{{"command", "PUT"}};
    QByteArray reply;
    int result = -1;
    const double s = Timed([&] {
      result = net.RequestForm(2, QString::fromStdString(env.server->Url("/up")), &parts, &fields, QString(),
                               reply, QString(), false);
    });
    if (result != 0) state.SkipWithError("upload failed");
    Record(state, "upload", s);
  }
}

void BM_CurlUpload(benchmark::State& state) {
  Setup& env = Env();
  for (auto _ : state) {
    // The empty Expect header stops curl from asking for a "100 Continue" and waiting for it
    // before it sends the body. The form carries the same field and file as the transport's
    // upload.
    const std::string command = "curl -s --fail --cacert '" + env.ca.CaFile() + "' -H 'Expect:' -F command=PUT -F 'file=@" +
                                env.upload + "' -o /dev/null '" + env.server->Url("/up") + "'";
    int rc = 0;
    const double s = Timed([&] { rc = std::system(command.c_str()); });
    if (rc != 0) state.SkipWithError("curl failed");
    Record(state, "curl upload", s);
  }
}

BENCHMARK(BM_NetDownload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_NetUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  // Rate ratio: curl's time over ours (1.0 = as fast as curl).
  for (const char* kind : {"download", "upload"}) {
    const std::string curl = std::string("curl ") + kind;
    // A filter on the command line can leave one side without samples, and then there is no ratio
    // to print. Both sides move the same bytes, so times stand in for rates: 2.0 s for curl
    // against 2.5 s for the transport gives 0.8, below the goal.
    if (nvbench::Has(kind) && nvbench::Has(curl))
      std::printf("%s rate vs curl: %s (goal >= 0.9)\n", kind, nvbench::Format(nvbench::RatioOf(curl, kind)).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
