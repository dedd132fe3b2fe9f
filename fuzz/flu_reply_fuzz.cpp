// A service reply: FLU blocks back to back, filed by type, and the result code
// taken from its error blocks. The text reader, the UTF-8 reader, the reader
// that hands READ blocks over one by one, the reader of bytes that arrive in
// pieces and the block reader that decodes every value at once read the same
// reply; a block's values read by key, as numbers, or beside a text they may
// equal, or by place, are its values.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "agent/foundation/KWText.h"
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

// Every lookup of a block that reads its values from the reply's bytes gives
// what its own texts give.
void CheckLookups(const C_KWFLU& block) {
  C_KWFLU copy(block);
  QString key;
  QStringList values;
  for (int i = 0; i < block.GetCount(); ++i) {
    block.GetEntry(i, key, values);
    NVFUZZ_CHECK(copy.GetValue(key) == block.GetValue(key));
    NVFUZZ_CHECK(block.GetNumber(key) == StringToInt64(block.GetValue(key)));
    const QString value = block.GetValue(key);
    NVFUZZ_CHECK(block.GetValue(key, value) == value);
    NVFUZZ_CHECK(block.GetValue(key, value + QLatin1Char('x')) == value);
    NVFUZZ_CHECK(block.GetValue(key, QString()).isNull() == value.isNull());
    // Read by place, as a reader of many blocks reads it.
    C_KWFLU::KeyPlaces places(&key, 1);
    qsizetype at = -1;
    places.Find(block, &at);
    NVFUZZ_CHECK(block.GetValueAt(at, value) == value && block.GetValueAt(at, QString()) == value);
    NVFUZZ_CHECK(block.GetNumberAt(at) == block.GetNumber(key));
  }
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
  for (const C_KWFLU* block : reply.GetRead()) CheckLookups(*block);
  for (const C_KWFLU* block : reply.GetMeta()) CheckLookups(*block);

  // Blocks read one by one, every value decoded at once, with no cache.
  const QByteArray bytes = text.toUtf8();
  qsizetype pos = 0;
  QList<C_KWFLU*> eager;
  int eagerRead = 14;
  while (pos < bytes.size()) {
    auto block = std::make_unique<C_KWFLU>();
    if (!block->ParseBlock(bytes, pos)) break;
    if (block->GetCommand() == QLatin1String("READ")) eager.append(block.release());
    if (pos >= bytes.size()) eagerRead = 0;
  }
  NVFUZZ_CHECK(eagerRead == read);
  NVFUZZ_CHECK(SameBlocks(eager, reply.GetRead()));
  qDeleteAll(eager);

  // The same bytes arriving in pieces, into a buffer that grows (and moves).
  const qsizetype piece = size > 0 ? 1 + data[0] % 7 : 1;
  FluReply arriving;
  QByteArray buffer;
  qsizetype at = 0;
  taken = 0;
  auto takeArriving = [&](const C_KWFLU& block) {
    NVFUZZ_CHECK(taken < reply.GetRead().size() && SameBlock(block, *reply.GetRead()[taken]));
    ++taken;
  };
  for (qsizetype from = 0; from < bytes.size(); from += piece) {
    buffer.append(bytes.mid(from, piece));
    NVFUZZ_CHECK(arriving.ParseArriving(buffer, at, takeArriving, false) != 14);
  }
  NVFUZZ_CHECK(arriving.ParseArriving(buffer, at, takeArriving, true) == read);
  NVFUZZ_CHECK(taken == reply.GetRead().size());
  NVFUZZ_CHECK(SameBlocks(arriving.GetMeta(), reply.GetMeta()));
  NVFUZZ_CHECK(SameBlocks(arriving.GetError(), reply.GetError()));
  NVFUZZ_CHECK(arriving.GetResult() == reply.GetResult());
  return 0;
}
