#include "agent/records/FluReply.h"

#include <memory>

#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"

FluReply::FluReply() = default;

FluReply::~FluReply() {
  qDeleteAll(m_meta);
  qDeleteAll(m_read);
  qDeleteAll(m_error);
}

int FluReply::Parse(const QString& text) { return ParseUtf8(text.toUtf8()); }

int FluReply::ParseUtf8(const QByteArray& bytes) { return ParseUtf8(bytes, ReadTaker()); }

int FluReply::ParseUtf8(const QByteArray& bytes, const ReadTaker& take) {
  qsizetype pos = 0;
  C_KWFLU::NameCache names;
  // A block that is not kept is cleared and reads the next one.
  std::unique_ptr<C_KWFLU> block;
  for (;;) {
    if (block) {
      block->Clear();
    } else {
      block = std::make_unique<C_KWFLU>();
    }
    if (!block->ParseBlock(bytes, pos, &names)) return 14;
    const QString type = block->GetCommand();
    if (type == QLatin1String("META")) {
      m_meta.append(block.release());
    } else if (type == QLatin1String("READ")) {
      ++m_readCount;
      if (take) {
        take(*block);
      } else {
        m_read.append(block.release());
      }
    } else if (type == QLatin1String("ERROR")) {
      m_error.append(block.release());
    }
    if (pos >= bytes.size()) return 0;
  }
}

const QList<C_KWFLU*>& FluReply::GetMeta() const { return m_meta; }
const QList<C_KWFLU*>& FluReply::GetRead() const { return m_read; }
const QList<C_KWFLU*>& FluReply::GetError() const { return m_error; }

int FluReply::GetErrorCode() const {
  if (m_error.isEmpty()) return 0;
  bool haveCandidate = false;
  int candidate = 0;
  QStringList codes;
  for (const C_KWFLU* block : m_error) {
    block->GetValues(QStringLiteral("code"), codes);
    for (const QString& value : codes) {
      int code = static_cast<int32_t>(static_cast<uint64_t>(StringToInt64(value)));
      // Service error numbers sit above the transport codes of the HTTP layer.
      if (code > 0 && code + 16 <= 1540) code += 16;
      if (!haveCandidate) {
        candidate = code;
        haveCandidate = true;
      } else if (code != candidate) {
        return 1;
      }
    }
  }
  return candidate == 132 ? 17 : candidate;
}

int FluReply::GetResult() const {
  const int code = GetErrorCode();
  if (code != 0 && m_meta.isEmpty() && m_readCount == 0) return 1;
  return code;
}
