// bench-libs: kw_commands
// File encryption and decryption with crypt type 2 (two-key triple DES, CBC)
// against `openssl enc -des-ede-cbc` on the same file in the same run.
// NV_BENCH_CRYPT_MB sets the file size in MiB (default 256).
#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/commands/C_KWToolCrypt.h"
#include "agent/commands/C_KWToolDeCrypt.h"
#include "agent/protocol/Des3Context.h"
#include "bench/Samples.h"

namespace {

// Sixteen bytes make the two 8-byte keys of two-key triple DES. The tool gets them raw and openssl
// gets the same bytes as 32 hex digits, so both sides do the same work.
const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// Set once in main, before the first call of P; every file of the run lies directly in this
// folder.
std::string g_dir;
int64_t g_bytes = 0;

std::string P(const char* name) { return g_dir + "/" + name; }

void MakePlainFile() {
  const char* mb = std::getenv("NV_BENCH_CRYPT_MB");
  // The multiplication is done in 64 bits, so sizes of 2048 MiB and more don't overflow an int.
  // The default gives 268435461 bytes, which is 5 past a multiple of the 8-byte DES block. Text
  // that isn't a number counts as 0 and leaves a 5-byte file.
  g_bytes = int64_t{mb ? std::atoi(mb) : 256} * 1024 * 1024 + 5;  // a partial last block too
  std::ofstream out(P("plain"), std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t x = 12345;
  // A fixed seed gives the same bytes in every run. The unsigned product wraps by design, and the
  // shift takes bits 16 to 23, as the low bits of such a generator repeat quickly.
  for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  // The same 1 MiB block is written over and over; the last round writes just the 5 bytes left.
  for (int64_t left = g_bytes; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    out.write(block.data(), n);
    left -= n;
  }
}

std::string Hex(const uint8_t* bytes, int n) {
  return QByteArray(reinterpret_cast<const char*>(bytes), n).toHex().toStdString();
}

// Measures wall-clock time by hand, because openssl works in a child process whose CPU time the
// benchmark's own thread doesn't show. The name is the key under which main later looks up the
// samples.
template <typename F>
void Timed(benchmark::State& state, const char* name, F&& work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) state.SkipWithError("operation failed");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    nvbench::Record(name, s);
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

// Writes tool.enc, which the other three benchmarks need directly or through tool.data, so it has
// to run before them.
void BM_ToolCryptType2(benchmark::State& state) {
  Timed(state, "crypt", [] {
    C_KWToolCrypt tool;
    return tool.cryptFile(QString::fromStdString(P("plain")), QString::fromStdString(P("tool.enc")), kKey, 16, 2,
                          false, false);
  });
}

void BM_ToolDecryptType2(benchmark::State& state) {
  Timed(state, "decrypt", [] {
    C_KWToolDeCrypt tool;
    return tool.decryptFile(QString::fromStdString(P("tool.enc")), QString::fromStdString(P("tool.dec")), kKey, 16,
                            false, false);
  });
}

std::string OpenSslCommand(bool decrypt, const char* in, const char* out) {
  // The output of openssl's errors is dropped, so only the exit status tells of a failure. The
  // paths go to the shell unquoted, which works because the folder and file names hold no spaces.
  return std::string("openssl enc ") + (decrypt ? "-d " : "") + "-des-ede-cbc -nopad -K " + Hex(kKey, 16) +
         " -iv " + Hex(KWFileCryptIV(), 8) + " -in " + P(in) + " -out " + P(out) + " 2>/dev/null";
}

void PrepareOpenSslInput();

void BM_OpenSslEncDesEdeCbc(benchmark::State& state) {
  // -nopad needs whole blocks: the tool's data part, header cut off, serves as input.
  PrepareOpenSslInput();
  // The input is already encrypted, which doesn't matter here: DES takes the same steps whatever
  // the data.
  Timed(state, "openssl-enc", [] { return std::system(OpenSslCommand(false, "tool.data", "ossl.enc").c_str()) == 0; });
}

void BM_OpenSslDecDesEdeCbc(benchmark::State& state) {
  // Reads the tool.data that the openssl encryption benchmark prepared, so that one must come
  // first.
  Timed(state, "openssl-dec", [] { return std::system(OpenSslCommand(true, "tool.data", "ossl.dec").c_str()) == 0; });
}

void PrepareOpenSslInput() {
  // The block-aligned data part of the tool's output: same length for both programs.
  std::ifstream in(P("tool.enc"), std::ios::binary);
  in.seekg(12);
  // The stream closes at the end of the function, which flushes the data before openssl opens the
  // file.
  std::ofstream out(P("tool.data"), std::ios::binary);
  out << in.rdbuf();
}

}  // namespace

int main(int argc, char** argv) {
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/nvbench-crypt-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  MakePlainFile();
  benchmark::Initialize(&argc, argv);
  // One iteration per run handles the whole file once; UseManualTime makes the library take the
  // time that Timed sets.
  benchmark::RegisterBenchmark("ToolCryptType2", BM_ToolCryptType2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OpenSslEncDesEdeCbc", BM_OpenSslEncDesEdeCbc)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ToolDecryptType2", BM_ToolDecryptType2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OpenSslDecDesEdeCbc", BM_OpenSslDecDesEdeCbc)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  nvbench::RunRounds();
  benchmark::Shutdown();

  // A benchmark filter on the command line can leave some samples out, and the comparison needs
  // all four.
  if (nvbench::Has("crypt") && nvbench::Has("openssl-enc") && nvbench::Has("decrypt") && nvbench::Has("openssl-dec")) {
    const double mib = static_cast<double>(g_bytes) / (1024.0 * 1024.0);
    std::printf("file %.0f MiB; medians of the rounds\n", mib);
    std::printf("encrypt: tool %.1f MiB/s, openssl %.1f MiB/s, openssl's time over ours %s\n",
                mib / nvbench::Median("crypt"), mib / nvbench::Median("openssl-enc"),
                nvbench::Format(nvbench::RatioOf("openssl-enc", "crypt")).c_str());
    std::printf("decrypt: tool %.1f MiB/s, openssl %.1f MiB/s, openssl's time over ours %s\n",
                mib / nvbench::Median("decrypt"), mib / nvbench::Median("openssl-dec"),
                nvbench::Format(nvbench::RatioOf("openssl-dec", "decrypt")).c_str());
  }
  // With an error code remove_all reports failure without throwing, so a failed cleanup doesn't
  // change the exit status.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
