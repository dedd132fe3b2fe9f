#pragma once
// A service reply: FLU blocks written back to back, each filed by its type into
// the META, READ or ERROR list. The reply owns its blocks.
#include <QList>
#include <QString>

class C_KWFLU;

class FluReply {
 public:
  FluReply();
  ~FluReply();
  FluReply(const FluReply&) = delete;
  FluReply& operator=(const FluReply&) = delete;

  // 0, or 14 when a block is incomplete; complete blocks before it stay filed.
  int Parse(const QString& text);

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
};
