// A FLU text as a service sends it: the text reader, the block reader over the
// same bytes, and the text written back from what was read. A text that reads
// whole gives a document whose own encoding reads back to the same command
// and the same entries, less what the writer leaves out.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "agent/records/C_KWFLU.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  {
    C_KWFLU flu;
    const int read = flu.SetFLUString(QString::fromUtf8(bytes));
    C_KWFLU rebuilt;
    rebuilt.SetCommand(flu.GetCommand());
    QString key;
    QStringList values;
    for (int i = 0; i < flu.GetCount(); ++i) {
      flu.GetEntry(i, key, values);
      rebuilt.AddValues(key, values);
    }
    (void)flu.GetFLUString();
    // The writer leaves out empty values, and keys that are empty or have no
    // value left; a document with no entry left writes its head alone.
    QStringList keys;
    QList<QStringList> written;
    for (int i = 0; i < flu.GetCount(); ++i) {
      flu.GetEntry(i, key, values);
      values.removeAll(QString());
      if (key.isEmpty() || values.isEmpty()) continue;
      keys << key;
      written << values;
    }
    if (read == 0) {
      C_KWFLU again;
      NVFUZZ_CHECK(again.SetFLUString(rebuilt.GetFLUString()) == 0);
      NVFUZZ_CHECK(again.GetCommand() == flu.GetCommand());
      NVFUZZ_CHECK(again.GetCount() == keys.size());
      for (int i = 0; i < again.GetCount(); ++i) {
        again.GetEntry(i, key, values);
        NVFUZZ_CHECK(key == keys[i] && values == written[i]);
      }
    }
  }
  qsizetype pos = 0;
  while (pos < bytes.size()) {
    C_KWFLU block;
    qsizetype before = pos;
    if (!block.ParseBlock(bytes, pos) || pos <= before) break;
  }
  return 0;
}
