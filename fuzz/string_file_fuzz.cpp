// A list file pair from disk: the data file and its ".idx" index. The input's
// first two bytes (little-endian) give the index file's length; the index
// bytes follow, the data file's bytes are the rest. However damaged the pair,
// an entry added is counted and read back; a sort keeps the same entries in
// order; and the list reopened holds what it held when it was closed.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>

#include "agent/records/StringFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1u << 20) return 0;
  size_t indexLength = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
  data += 2;
  size -= 2;
  if (indexLength > size) indexLength = size;
  const std::string path = nvfuzz::ScratchDir() + "/list.dat";
  if (!nvfuzz::WriteBytes(path + ".idx", data, indexLength)) return 0;
  if (!nvfuzz::WriteBytes(path, data + indexLength, size - indexLength)) return 0;

  auto entries = [](StringFile& list) {
    QStringList all;
    for (uint32_t i = 0; i < list.Count(); ++i) all << list.Get(i);
    return all;
  };
  QStringList held;
  {
    StringFile list(QString::fromStdString(path), false, false, true);
    uint32_t count = list.Count();
    for (uint32_t i = 0; i < count && i < 4096; ++i) (void)list.Get(i);
    (void)list.Get(count);
    (void)list.IndexOf(QStringLiteral("a"));
    list.Add(QStringLiteral("appended"));
    NVFUZZ_CHECK(list.Count() == count + 1);
    NVFUZZ_CHECK(list.Get(count) == QStringLiteral("appended"));
    if (list.Count() >= 512) return 0;
    QStringList before = entries(list);
    list.Sort(false);
    held = entries(list);
    for (qsizetype i = 1; i < held.size(); ++i)
      NVFUZZ_CHECK(held[i - 1].compare(held[i], Qt::CaseInsensitive) <= 0);
    QStringList after = held;
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    NVFUZZ_CHECK(before == after);
  }
  StringFile reopened(QString::fromStdString(path), false, false, true);
  NVFUZZ_CHECK(entries(reopened) == held);
  return 0;
}
