#include "agent/records/FluReply.h"

#include <deque>
#include <memory>
#include <vector>

#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"

struct FluReply::Storage {
  // Blocks stay where they are made while more are added.
  std::deque<C_KWFLU> blocks;
  std::vector<std::unique_ptr<C_KWFLU::NameCache>> names;
  // The cache of a reply read while it arrives.
  std::unique_ptr<C_KWFLU::NameCache> arriving;
};

FluReply::FluReply() = default;

// The lists only point into the storage.
FluReply::~FluReply() = default;

int FluReply::Parse(const QString& text) { return ParseUtf8(text.toUtf8()); }

int FluReply::ParseUtf8(const QByteArray& bytes) { return ParseUtf8(bytes, ReadTaker()); }

int FluReply::ParseUtf8(const QByteArray& bytes, const ReadTaker& take) {
  if (!m_storage) m_storage = std::make_unique<Storage>();
  // Every reading has its own cache: the blocks of an earlier one keep theirs.
  m_storage->names.push_back(std::make_unique<C_KWFLU::NameCache>());
  qsizetype pos = 0;
  return ReadBlocks(bytes, pos, *m_storage->names.back(), take, false, false);
}

int FluReply::ParseArriving(const QByteArray& bytes, qsizetype& pos, const ReadTaker& take, bool last) {
  if (!m_storage) m_storage = std::make_unique<Storage>();
  if (!m_storage->arriving) m_storage->arriving = std::make_unique<C_KWFLU::NameCache>();
  C_KWFLU::NameCache& names = *m_storage->arriving;
  // The buffer may have moved since the last call; the cache only borrows it.
  names.m_bytes = QByteArray::fromRawData(bytes.constData(), bytes.size());
  names.m_bound = true;
  names.m_partial = !last;
  if (pos >= bytes.size()) {
    // What ParseUtf8 gives once the bytes end after a block, or for no bytes at all.
    if (m_blocksRead > 0) return 0;
    if (!last) return 1;
  }
  return ReadBlocks(bytes, pos, names, take, true, !last);
}

int FluReply::ReadBlocks(const QByteArray& bytes, qsizetype& pos, C_KWFLU::NameCache& names,
                         const ReadTaker& take, bool arriving, bool more) {
  Storage& storage = *m_storage;
  // A block that is not kept is cleared and reads the next one; the places of
  // its values are given back.
  C_KWFLU* block = nullptr;
  for (;;) {
    if (block) {
      block->Clear();
    } else {
      block = &storage.blocks.emplace_back();
    }
    const qsizetype start = pos;
    const bool read = block->ParseBlock(bytes, pos, &names);
    // The places of a block read through the cache are the last ones.
    const bool lazy = block->IsLazy();
    const auto firstSpan = static_cast<size_t>(block->m_firstSpan);
    if (!read) {
      if (lazy) names.m_spans.Shrink(firstSpan);
      storage.blocks.pop_back();
      if (!more) return 14;
      pos = start;
      return 1;
    }
    ++m_blocksRead;
    bool kept = true;
    const C_KWFLU::BlockKind kind = block->Kind();
    if (kind == C_KWFLU::BlockKind::Meta) {
      m_meta.append(block);
    } else if (kind == C_KWFLU::BlockKind::Read) {
      ++m_readCount;
      if (take) {
        take(*block);
        kept = false;
      } else {
        m_read.append(block);
      }
    } else if (kind == C_KWFLU::BlockKind::Error) {
      m_error.append(block);
    } else {
      kept = false;
    }
    if (kept) {
      // A block kept from bytes still arriving holds its own texts.
      if (arriving) block->Materialise();
      block = nullptr;
    }
    if (lazy && (!kept || arriving)) names.m_spans.Shrink(firstSpan);
    if (pos >= bytes.size()) {
      if (block) storage.blocks.pop_back();
      return 0;
    }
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
