#pragma once
// A service reply: FLU blocks written back to back, each filed by its type into
// the META, READ or ERROR list. The reply owns its blocks.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "agent/records/C_KWFLU.h"

class FluReply {
 public:
  FluReply();
  ~FluReply();
  FluReply(const FluReply&) = delete;
  FluReply& operator=(const FluReply&) = delete;

  // 0, or 14 when a block is incomplete; complete blocks before it stay filed.
  int Parse(const QString& text);
  // The same reading of a reply already in UTF-8, as the transport gives it: a
  // long listing is then never held as text as well. The reply keeps a share of
  // the bytes, where its blocks read their values when asked for them.
  int ParseUtf8(const QByteArray& utf8);
  // Receives a READ block while it is read; the block is valid only during the call.
  using ReadTaker = std::function<void(const C_KWFLU& block)>;
  // As ParseUtf8, but READ blocks are handed to `take` one by one, in order, and not
  // kept (GetRead stays empty): a long listing becomes its records without being
  // held as blocks too. The blocks handed over before a failure stay handed over.
  int ParseUtf8(const QByteArray& utf8, const ReadTaker& take);
  // Reading a reply while its bytes arrive, READ blocks handed to `take`: the
  // blocks of utf8 from pos on that it holds whole are read as ParseUtf8 reads
  // them, and pos moves past them. Until `last`, a block not yet whole is left
  // for a later call (1: waiting for more bytes, 0: every byte read); with
  // `last` the result is that of ParseUtf8 over the whole reply (0 or 14).
  // Blocks read so keep no share of utf8, which may grow between calls.
  int ParseArriving(const QByteArray& utf8, qsizetype& pos, const ReadTaker& take, bool last);

  const QList<C_KWFLU*>& GetMeta() const;
  const QList<C_KWFLU*>& GetRead() const;
  const QList<C_KWFLU*>& GetError() const;

  // The result code that the ERROR blocks carry, moved into the toolkit's range.
  int GetErrorCode() const;
  // As GetErrorCode, but an error with neither META nor READ blocks gives 1.
  int GetResult() const;

 private:
  QList<C_KWFLU*> m_meta;
  QList<C_KWFLU*> m_read;
  QList<C_KWFLU*> m_error;
  struct Storage;
  // Reads blocks from pos; `arriving`: kept blocks take their texts at once,
  // and with `more` a block that fails leaves pos before it and gives 1.
  int ReadBlocks(const QByteArray& bytes, qsizetype& pos, C_KWFLU::NameCache& names, const ReadTaker& take,
                 bool arriving, bool more);

  // READ blocks read, kept or handed over.
  qsizetype m_readCount = 0;
  qsizetype m_blocksRead = 0;
  // The blocks, and what they share with the other blocks of their reply.
  std::unique_ptr<Storage> m_storage;
};
