// A JSON text from a file or a server: the reader, then the writer. What the
// writer gives must read again (reals are written with six digits, so the
// value read back may differ).
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "agent/records/C_KWJsonObject.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  C_KWJsonObject tree;
  if (!tree.Parse(reinterpret_cast<const char*>(data), static_cast<int>(size))) return 0;
  QString written = tree.ToString();
  C_KWJsonObject again;
  if (!again.Parse(written)) {
    std::fprintf(stderr, "written JSON does not read again: %s\n", qPrintable(written));
    std::abort();
  }
  return 0;
}
