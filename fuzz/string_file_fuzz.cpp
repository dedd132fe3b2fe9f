// A list file pair from disk: the data file and its ".idx" index. The input's
// first two bytes (little-endian) give the index file's length; the index
// bytes follow, the data file's bytes are the rest.
#include <QString>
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

  StringFile list(QString::fromStdString(path), false, false, true);
  uint32_t count = list.Count();
  for (uint32_t i = 0; i < count && i < 4096; ++i) (void)list.Get(i);
  (void)list.Get(count);
  (void)list.IndexOf(QStringLiteral("a"));
  list.Add(QStringLiteral("appended"));
  (void)list.Get(list.Count() - 1);
  if (list.Count() < 512) list.Sort(false);
  return 0;
}
