// A FLU text as a service sends it: the text reader, the block reader over the
// same bytes, and the text written back from what was read.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "agent/records/C_KWFLU.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  {
    C_KWFLU flu;
    flu.SetFLUString(QString::fromUtf8(bytes));
    QString key;
    QStringList values;
    for (int i = 0; i < flu.GetCount(); ++i) flu.GetEntry(i, key, values);
    (void)flu.GetCommand();
    (void)flu.GetFLUString();
  }
  qsizetype pos = 0;
  while (pos < bytes.size()) {
    C_KWFLU block;
    qsizetype before = pos;
    if (!block.ParseBlock(bytes, pos) || pos <= before) break;
  }
  return 0;
}
