// A service reply: FLU blocks back to back, filed by type, and the result code
// taken from its error blocks. The text reader, the UTF-8 reader and the
// reader that hands READ blocks over one by one read the same reply.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "agent/records/C_KWFLU.h"

#include "agent/records/FluReply.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool SameBlock(const C_KWFLU& a, const C_KWFLU& b) {
  if (a.GetCommand() != b.GetCommand() || a.GetCount() != b.GetCount()) return false;
  QString ka, kb;
  QStringList va, vb;
  for (int i = 0; i < a.GetCount(); ++i) {
    a.GetEntry(i, ka, va);
    b.GetEntry(i, kb, vb);
    if (ka != kb || va != vb) return false;
  }
  return true;
}

bool SameBlocks(const QList<C_KWFLU*>& a, const QList<C_KWFLU*>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (!SameBlock(*a[i], *b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  FluReply reply;
  const int read = reply.Parse(text);
  (void)reply.GetErrorCode();
  (void)reply.GetResult();

  FluReply utf8;
  NVFUZZ_CHECK(utf8.ParseUtf8(text.toUtf8()) == read);
  NVFUZZ_CHECK(SameBlocks(utf8.GetMeta(), reply.GetMeta()));
  NVFUZZ_CHECK(SameBlocks(utf8.GetRead(), reply.GetRead()));
  NVFUZZ_CHECK(SameBlocks(utf8.GetError(), reply.GetError()));
  NVFUZZ_CHECK(utf8.GetResult() == reply.GetResult());

  FluReply streamed;
  qsizetype taken = 0;
  const int streamedRead = streamed.ParseUtf8(text.toUtf8(), [&](const C_KWFLU& block) {
    NVFUZZ_CHECK(taken < reply.GetRead().size() && SameBlock(block, *reply.GetRead()[taken]));
    ++taken;
  });
  NVFUZZ_CHECK(streamedRead == read);
  NVFUZZ_CHECK(taken == reply.GetRead().size() && streamed.GetRead().isEmpty());
  NVFUZZ_CHECK(SameBlocks(streamed.GetMeta(), reply.GetMeta()));
  NVFUZZ_CHECK(SameBlocks(streamed.GetError(), reply.GetError()));
  return 0;
}
