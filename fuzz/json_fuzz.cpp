// A JSON text from a file or a server: the reader, then the writer. What the
// writer gives must read again (reals are written with six digits, so the
// value read back may differ). The bytes are read both as UTF-8 and as the
// text they decode to: the outcome, code, line and tree must not differ.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/records/C_KWJsonObject.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool Same(const C_KWJsonObject* a, const C_KWJsonObject* b) {
  if (!a || !b) return a == b;
  const double x = a->GetDouble(), y = b->GetDouble();
  if (a->GetType() != b->GetType() || a->GetInt() != b->GetInt() || a->GetBool() != b->GetBool() ||
      std::memcmp(&x, &y, sizeof x) != 0 || a->GetString() != b->GetString() || a->Count() != b->Count() ||
      a->Keys() != b->Keys())
    return false;
  for (int i = 0; i < a->Count(); ++i)
    if (!Same(a->At(i), b->At(i))) return false;
  for (const QString& key : a->Keys())
    if (!Same(a->Get(key), b->Get(key))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  C_KWJsonObject tree;
  const bool read = tree.Parse(bytes, static_cast<int>(size));
  C_KWJsonObject decoded;
  const bool readDecoded = decoded.Parse(QString::fromUtf8(bytes, static_cast<qsizetype>(size)));
  if (read != readDecoded || tree.GetError() != decoded.GetError() || tree.GetLine() != decoded.GetLine() ||
      !Same(&tree, &decoded)) {
    std::fprintf(stderr, "UTF-8 and decoded text read differently: %d/%d, code %d/%d, line %d/%d\n", read,
                 readDecoded, tree.GetError(), decoded.GetError(), tree.GetLine(), decoded.GetLine());
    std::abort();
  }
  if (!read) return 0;
  QString written = tree.ToString();
  C_KWJsonObject again;
  if (!again.Parse(written)) {
    std::fprintf(stderr, "written JSON does not read again: %s\n", qPrintable(written));
    std::abort();
  }
  return 0;
}
