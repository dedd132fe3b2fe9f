// A list file ("key=value" lines) read from disk in each of its three modes:
// encrypted, Latin-1 and UTF-8.
#include <QString>
#include <string>

#include "agent/protocol/ValueList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const std::string path = nvfuzz::ScratchDir() + "/values.txt";
  if (!nvfuzz::WriteBytes(path, data, size)) return 0;
  for (int mode = 0; mode < 3; ++mode) {
    ValueList list(QString::fromStdString(path));
    list.Load(mode == 0, mode == 1);
    for (const QString& key : list.Keys()) (void)list.Value(key);
  }
  return 0;
}
