#pragma once
// A service reply: FLU blocks written back to back, each filed by its type into
// the META, READ or ERROR list. The reply owns its blocks.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class C_KWFLU;

class FluReply {
 public:
  FluReply();
  ~FluReply();
  FluReply(const FluReply&) = delete;
  FluReply& operator=(const FluReply&) = delete;

  // 0, or 14 when a block is incomplete; complete blocks before it stay filed.
  int Parse(const QString& text);
  // The same reading of a reply already in UTF-8, as the transport gives it: a
  // long listing is then never held as text as well.
  int ParseUtf8(const QByteArray& utf8);
  // Receives a READ block while it is read; the block is valid only during the call.
  using ReadTaker = std::function<void(const C_KWFLU& block)>;
  // As ParseUtf8, but READ blocks are handed to `take` one by one, in order, and not
  // kept (GetRead stays empty): a long listing becomes its records without being
  // held as blocks too. The blocks handed over before a failure stay handed over.
  int ParseUtf8(const QByteArray& utf8, const ReadTaker& take);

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
  // READ blocks read, kept or handed over.
  qsizetype m_readCount = 0;
};
