// A list file ("key=value" lines) read from disk in each of its three modes:
// encrypted, Latin-1 and UTF-8. What was read, saved (encrypted, or plain
// UTF-8) and read again gives every key whose key and value the format can
// hold back with the same value.
#include <QString>
#include <QStringList>
#include <string>

#include "agent/protocol/ValueList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const std::string path = nvfuzz::ScratchDir() + "/values.txt";
  if (!nvfuzz::WriteBytes(path, data, size)) return 0;
  const QString saved = QString::fromStdString(nvfuzz::ScratchDir() + "/saved.txt");
  for (int mode = 0; mode < 3; ++mode) {
    ValueList list(QString::fromStdString(path));
    list.Load(mode == 0, mode == 1);
    const QStringList keys = list.Keys();
    for (const QString& key : keys) (void)list.Value(key);
    if (keys.isEmpty()) continue;  // an empty list encrypts to nothing readable
    list.SetFileName(saved);
    NVFUZZ_CHECK(list.Save(mode == 0, 3));
    ValueList again(saved);
    NVFUZZ_CHECK(again.Load(mode == 0, false));
    for (const QString& key : keys)
      if (ValueList::RoundTrips(key, list.Get(key))) NVFUZZ_CHECK(again.Get(key) == list.Get(key));
  }
  return 0;
}
