/*
 * Gives a fuzz process its own temporary root folder, silences Qt's log, and offers helpers to
 * write files, compare values and stop on a failed check. LLVMFuzzerInitialize has to run before
 * ScratchDir, which fixes its path on first use. The root is removed at normal exit unless
 * NV_KEEP_PLAT_ROOT is set.
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QVariant>
#include <QtGlobal>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <unistd.h>

namespace {

std::string g_root;

void RemoveRoot() {
  if (g_root.empty() || std::getenv("NV_KEEP_PLAT_ROOT")) return;
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

// Parsers log what they refuse; millions of refusals would only slow the run.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!g_root.empty()) return 0;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/nvfuzz-XXXXXX";
  // mkdtemp fills in the X's in the buffer itself. If it fails, g_root stays empty and ScratchDir
  // falls back to the system's temporary folder.
  if (char* made = ::mkdtemp(tmpl.data())) {
    g_root = made;
    ::setenv("PLAT_ROOT", g_root.c_str(), 1);
    std::atexit(RemoveRoot);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qInstallMessageHandler(Quiet);
  return 0;
}

namespace nvfuzz {

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string d = (g_root.empty() ? std::filesystem::temp_directory_path().string() : g_root) + "/fuzz";
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    return d;
  }();
  return dir;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that a short write still closes the file; it also flushes, so a write
  // error may show only here.
  return std::fclose(f) == 0 && ok;
}

void Failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: does not hold: %s\n", file, line, what);
  std::abort();
}

void EnsureQtApp() {
  if (QCoreApplication::instance()) return;
  // Qt keeps references to argc and argv, so they must outlive the application object.
  static int argc = 1;
  static char name[] = "nv_fuzz";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

bool SameValue(const QVariant& a, const QVariant& b) {
  // QVariant's == can convert between number types; comparing types first keeps an int 1 apart
  // from a double 1.0.
  if (a.isValid() != b.isValid() || a.typeId() != b.typeId()) return false;
  if (a.typeId() == QMetaType::Double || a.typeId() == QMetaType::Float) {
    const double x = a.toDouble(), y = b.toDouble();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  return a == b;
}

}  // namespace nvfuzz
