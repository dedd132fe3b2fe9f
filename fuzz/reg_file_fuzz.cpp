// A REGEDIT import file, read only: nothing is applied. The same text with a
// UTF-8 byte-order mark, and a text that reads as UTF-8 written as UTF-16LE
// with its mark, read as the same changes.
#include <QString>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/RegFile.h"

namespace {

bool SameChanges(const plat::RegFile& a, const plat::RegFile& b) {
  if (a.Changes().size() != b.Changes().size()) return false;
  for (size_t i = 0; i < a.Changes().size(); ++i) {
    const plat::RegFile::Change& x = a.Changes()[i];
    const plat::RegFile::Change& y = b.Changes()[i];
    if (x.kind != y.kind || x.root != y.root || x.subKey != y.subKey || x.name != y.name || x.type != y.type ||
        x.data != y.data || x.line != y.line)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  plat::RegFile file;
  std::string error;
  const plat::Result read = plat::RegFile::Parse(text, file, &error);
  // A text that carries a mark of its own is read by that mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || text.substr(0, 2) == "\xFF\xFE") return 0;

  plat::RegFile marked;
  NVFUZZ_CHECK(plat::RegFile::Parse("\xEF\xBB\xBF" + std::string(text), marked, &error) == read);
  NVFUZZ_CHECK(SameChanges(marked, file));
  if (read != plat::kSuccess) return 0;

  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  std::string wide("\xFF\xFE", 2);
  for (const QChar c : decoded) {
    wide += static_cast<char>(c.unicode() & 0xff);
    wide += static_cast<char>(c.unicode() >> 8);
  }
  plat::RegFile utf16;
  NVFUZZ_CHECK(plat::RegFile::Parse(wide, utf16, &error) == plat::kSuccess);
  NVFUZZ_CHECK(SameChanges(utf16, file));
  return 0;
}
