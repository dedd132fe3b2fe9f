/*
 * Builds and reads messages held as one byte array: a 33-byte header, then fields that each start
 * with a type byte. Reset starts a message and the Add methods extend it through Append; Parse
 * copies received bytes and indexes their fields for the Get methods, which go through FieldData.
 * The header ids live both in members and in the bytes, and the field index holds offsets into
 * those bytes, so a change has to keep all of them in step.
 */
#include "agent/commands/C_KWCommand.h"

#include <cstring>
#include <limits>

#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/I_KWSerialize.h"
#include "agent/foundation/VersionTag.h"

namespace {

// Bytes 0 to 3 hold the tag, 4 the flag, 5 to 8 the command id, then three 8-byte ids from 9, 17
// and 25. The last ends at byte 32, which gives kHeaderSize its 33.
constexpr uint32_t kOffFlag = 4;
constexpr uint32_t kOffCommand = 5;
constexpr uint32_t kOffSender = 9;
constexpr uint32_t kOffConnect = 17;
constexpr uint32_t kOffRequest = 25;
constexpr uint32_t kInitialCapacity = 512;

// Works byte by byte, so p needs no alignment. Bytes FF FE read as int16_t build 0xFFFE unsigned,
// and the final cast makes it -2.
template <typename T>
T LoadBigEndian(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | p[i]);
  return static_cast<T>(v);
}

template <typename T>
void StoreBigEndian(uint8_t* p, T value) {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  // The lowest byte goes last: 0x0102 as a uint16_t is stored as 01 02.
  for (size_t i = 0; i < sizeof(T); ++i) p[sizeof(T) - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// Data size of a fixed-size field type, or 0 for the variable and unknown types.
uint32_t FixedSize(uint8_t type) {
  switch (type) {
    case KW_FIELD_SHORT:
    case KW_FIELD_USHORT:
      return 2;
    case KW_FIELD_LONG32:
    case KW_FIELD_ULONG32:
      return 4;
    case KW_FIELD_LONG64:
    case KW_FIELD_ULONG64:
    case KW_FIELD_DOUBLE:
      return 8;
    case KW_FIELD_BOOL:
      return 1;
    // CHAR and BIN land here with the unknown types, so callers have to tell them apart
    // themselves.
    default:
      return 0;
  }
}

// Measures the field whose type byte is at `p`, given the `n` bytes left from the
// type byte. A damaged field gets size 0 (logged where the fault has a line of its
// own) and the walk goes on after it; its data never reaches past the buffer.
void MeasureField(const uint8_t* p, uint32_t n, uint32_t& dataOffset, uint32_t& size) {
  uint8_t type = p[0];
  // A BIN has a 4-byte length between its type byte and its data. An unknown type advances the
  // walk by its type byte alone, and the next byte is then taken as a type.
  dataOffset = type == KW_FIELD_BIN ? 5 : 1;
  size = 0;
  if (n <= 1) return;
  if (uint32_t fixed = FixedSize(type)) {
    // A LONG32 with two bytes left (n = 3) fails here: 2 < 4.
    if (n - 1 < fixed) {
      KWLogError(QStringLiteral("COMMANDE : Champ tronqué"));
      return;
    }
    size = fixed;
    return;
  }
  if (type == KW_FIELD_CHAR) {
    const void* zero = std::memchr(p + 1, 0, n - 1);
    if (!zero) {
      KWLogError(QStringLiteral("COMMANDE : Chaine sans caractere terminateur trouvé"));
      return;
    }
    // The terminator counts: "ab" has size 3 and an empty string size 1, which keeps size 0 free
    // to mean damaged.
    size = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - (p + 1)) + 1;
    return;
  }
  if (type == KW_FIELD_BIN) {
    if (n <= 4) {
      KWLogError(QStringLiteral("COMMANDE : Données binaires sans taille spécifiée"));
      return;
    }
    uint32_t length = LoadBigEndian<uint32_t>(p + 1);
    // Comparing with n - 5 avoids a sum that could wrap: length 0xFFFFFFFF plus 5 would become 4
    // in 32 bits and pass.
    if (n < 5 || length > n - 5) {
      KWLogError(QStringLiteral("COMMANDE : Données binaire de taille superieur au buffer"));
      return;
    }
    size = length;
  }
  // Type 0 and types 11 to 255 are written by no operation: size 0, no line.
}

}  // namespace

C_KWCommand::C_KWCommand() = default;

C_KWCommand::C_KWCommand(uint32_t commandId) { Reset(commandId); }

C_KWCommand::C_KWCommand(const uint8_t* bytes, uint32_t length) { Parse(bytes, length); }

C_KWCommand::~C_KWCommand() = default;

void C_KWCommand::WriteId(uint32_t offset, uint64_t id) {
  // The switch copies a message from its bytes alone, so an id has to be written there too.
  // Without room for it in the bytes, only the member holds it.
  if (m_bytes && m_length >= offset + 8) StoreBigEndian<uint64_t>(m_bytes + offset, id);
}

void C_KWCommand::Reset(uint32_t commandId) {
  m_fields.clear();
  // A reused message of the initial size keeps its array: same bytes, same capacity.
  if (!m_heap || m_bytes != m_heap.get() || m_capacity != kInitialCapacity) {
    // Inline bytes, or an array of another size left by Parse or by growth, are replaced here.
    m_heap.reset(new uint8_t[kInitialCapacity]);
    m_bytes = m_heap.get();
    m_capacity = kInitialCapacity;
  }
  uint32_t tag = VersionTag::GetDefault();
  uint8_t* b = m_bytes;
  // The tag is stored lowest byte first, unlike the big-endian ids after it.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(tag >> (8 * i));
  b[kOffFlag] = 0;
  m_commandId = commandId;
  StoreBigEndian<uint32_t>(b + kOffCommand, commandId);
  // A reused message keeps its routing ids.
  StoreBigEndian<uint64_t>(b + kOffSender, m_senderId);
  StoreBigEndian<uint64_t>(b + kOffConnect, m_connectId);
  StoreBigEndian<uint64_t>(b + kOffRequest, m_requestId);
  m_length = kHeaderSize;
}

bool C_KWCommand::Parse(const uint8_t* bytes, uint32_t length) {
  // The buffer is adopted before any test, so even a refused one is held.
  m_fields.clear();
  // A null pointer counts as an empty buffer, whatever length was given.
  if (!bytes) length = 0;
  // The input may be this message's own bytes: copy before letting them go.
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* target = nullptr;
  if (length > kInlineBytes) {
    heap.reset(new uint8_t[length]);
    target = heap.get();
  } else if (length) {
    target = m_inline;
  }
  // memmove, because the source may be m_inline itself. The old heap array is released only after
  // this copy.
  if (length) std::memmove(target, bytes, length);
  m_heap = std::move(heap);
  m_bytes = target;
  m_length = length;
  // No spare room is claimed, even inline: the first Append to a parsed 40-byte message moves it
  // to an 80-byte heap array if the new field fits there.
  m_capacity = length;

  if (length < kHeaderSize) {
    KWLogError(QStringLiteral("Reception d'un buffer de taille invalide"));
    return false;
  }
  const uint8_t* b = m_bytes;
  if (!VersionTag::FromBytes(b).HasPrefix()) {
    KWLogError(QStringLiteral("Entête de buffer invalide"));
    return false;
  }

  // Filled aside and moved in at the end.
  FieldIndex fields;
  // 64-bit position: a damaged binary's data offset may lie past the end.
  uint64_t p = kHeaderSize;
  while (p < length) {
    uint32_t dataOffset = 0;
    uint32_t size = 0;
    MeasureField(b + p, static_cast<uint32_t>(length - p), dataOffset, size);
    uint64_t data = p + dataOffset;
    // A damaged field at the very end points at the end, never past it.
    fields.push_back(Field{b[p], static_cast<uint32_t>(data > length ? length : data), size});
    // dataOffset is at least 1, so the walk always advances. A SHORT right after the header has
    // data at 34 and ends at 36. A BIN cut to 3 bytes at 33 puts data at 38, beyond the length of
    // 36, which ends the loop.
    p = data + size;
  }

  m_fields = std::move(fields);
  // The ids are taken over only once the header has passed both tests; a refused buffer leaves the
  // members as they were.
  m_commandId = LoadBigEndian<uint32_t>(b + kOffCommand);
  m_senderId = LoadBigEndian<uint64_t>(b + kOffSender);
  m_connectId = LoadBigEndian<uint64_t>(b + kOffConnect);
  m_requestId = LoadBigEndian<uint64_t>(b + kOffRequest);
  return true;
}

void C_KWCommand::SetReply(uint8_t code) {
  if (m_commandId == 0 || !m_bytes || m_length <= kOffFlag) return;
  // The top bit marks a reply and the low seven carry the code: code 5 is stored as 0x85, and
  // GetReplyCode masks it back to 5. A code above 127 loses its top bit.
  m_bytes[kOffFlag] = static_cast<uint8_t>(0x80 | code);
}

void C_KWCommand::ClearReply() {
  // Same conditions as SetReply: a command id of 0 or a buffer too short for the flag byte makes
  // this a no-op.
  if (m_commandId == 0 || !m_bytes || m_length <= kOffFlag) return;
  m_bytes[kOffFlag] = 0;
}

bool C_KWCommand::IsReply() const {
  return m_bytes && m_length > kOffFlag && (m_bytes[kOffFlag] & 0x80) != 0;
}

uint8_t C_KWCommand::GetReplyCode() const {
  return (m_bytes && m_length > kOffFlag) ? (m_bytes[kOffFlag] & 0x7F) : 0;
}

void C_KWCommand::SetCommandID(uint32_t commandId) {
  m_commandId = commandId;
  if (m_bytes && m_length >= kOffCommand + 4)
    StoreBigEndian<uint32_t>(m_bytes + kOffCommand, commandId);
}

void C_KWCommand::SetSenderID(uint64_t id) {
  m_senderId = id;
  WriteId(kOffSender, id);
}

void C_KWCommand::SetConnectID(uint64_t id) {
  m_connectId = id;
  WriteId(kOffConnect, id);
}

void C_KWCommand::SetRequestID(uint64_t id) {
  m_requestId = id;
  WriteId(kOffRequest, id);
}

bool C_KWCommand::Append(uint8_t type, const uint8_t* head, uint32_t headSize, const void* tail,
                         uint32_t tailSize) {
  // Summed in 64 bits so that an oversized message is detected instead of wrapping. The 1 is the
  // type byte.
  uint64_t need = uint64_t(m_length) + 1 + headSize + tailSize;
  if (need > std::numeric_limits<uint32_t>::max()) {
    KWLogError(QStringLiteral("COMMANDE : Message trop grand"));
    return false;
  }
  if (!m_bytes || m_capacity < need) {
    // A message that adopted an empty buffer has capacity 0, which doubling alone
    // never grows: it restarts from the size of a new message.
    uint64_t capacity = m_bytes ? m_capacity : 0;
    if (capacity == 0) capacity = kInitialCapacity;
    while (capacity < need) capacity *= 2;
    // Doubling may pass 32 bits although need still fits; the exact size is used then.
    if (capacity > std::numeric_limits<uint32_t>::max()) capacity = need;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (m_bytes && m_length) std::memcpy(grown.get(), m_bytes, m_length);
    // This frees the previous heap array, so head and tail must not point into this message.
    m_heap = std::move(grown);
    m_bytes = m_heap.get();
    m_capacity = static_cast<uint32_t>(capacity);
  }
  uint8_t* w = m_bytes + m_length;
  *w++ = type;
  if (headSize) std::memcpy(w, head, headSize);
  if (tailSize) std::memcpy(w + headSize, tail, tailSize);
  uint32_t dataOffset = m_length + 1;
  uint32_t size = headSize + tailSize;
  // The index skips the length word, as MeasureField does. Ten bytes added to a fresh message put
  // the type at 33, the length at 34 to 37 and the data at 38; size is 10 and m_length becomes 48.
  if (type == KW_FIELD_BIN) {
    dataOffset += 4;
    size -= 4;
  }
  // Indexed before m_length moves: if this throws, the message still ends where it did.
  m_fields.push_back(Field{type, dataOffset, size});
  m_length = static_cast<uint32_t>(need);
  return true;
}

template <typename T>
void C_KWCommand::AddBigEndian(uint8_t type, T value) {
  uint8_t data[sizeof(T)];
  StoreBigEndian<T>(data, value);
  // The result is dropped: a field that would make the message too large is logged by Append and
  // left out.
  Append(type, data, sizeof(T), nullptr, 0);
}

void C_KWCommand::AddShort(int16_t value) { AddBigEndian(KW_FIELD_SHORT, value); }
void C_KWCommand::AddUShort(uint16_t value) { AddBigEndian(KW_FIELD_USHORT, value); }
void C_KWCommand::AddLong32(int32_t value) { AddBigEndian(KW_FIELD_LONG32, value); }
void C_KWCommand::AddULong32(uint32_t value) { AddBigEndian(KW_FIELD_ULONG32, value); }
void C_KWCommand::AddLong64(int64_t value) { AddBigEndian(KW_FIELD_LONG64, value); }
void C_KWCommand::AddULong64(uint64_t value) { AddBigEndian(KW_FIELD_ULONG64, value); }

void C_KWCommand::AddBool(bool value) {
  uint8_t data = value ? 1 : 0;
  Append(KW_FIELD_BOOL, &data, 1, nullptr, 0);
}

void C_KWCommand::AddDouble(double value) {
  // The double's own bytes in host order (little-endian), not swapped like the integers.
  uint8_t data[8];
  std::memcpy(data, &value, 8);
  Append(KW_FIELD_DOUBLE, data, 8, nullptr, 0);
}

void C_KWCommand::AddString(const char* text) {
  static const uint8_t zero = 0;
  size_t length = text ? std::strlen(text) : 0;
  // Tested before the narrowing cast below, which would turn a length of 2^32 + 1 into 1. The
  // equal case is refused as well because the terminator needs one more byte.
  if (length >= std::numeric_limits<uint32_t>::max()) {
    KWLogError(QStringLiteral("COMMANDE : Message trop grand"));
    return;
  }
  // Text and terminator go in as head and tail of one field, without a joined temporary. Null text
  // becomes an empty string field.
  Append(KW_FIELD_CHAR, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length),
         &zero, 1);
}

void C_KWCommand::AddString(const QString& text) {
  // The text ends at its first zero byte, as an 8-bit text does; a zero inside it
  // would otherwise split it into two fields for the reader.
  QByteArray utf8 = text.toUtf8();
  AddString(utf8.constData());
}

void C_KWCommand::AddObject(const I_KWSerialize* object) {
  // A null object still adds a field, an empty string, so the fields after it keep their index.
  AddString(object ? object->Serialize() : QString());
}

void C_KWCommand::AddBinary(const void* bytes, uint32_t length) {
  if (!bytes) length = 0;
  uint8_t head[4];
  // The length word counts the data only, not itself. Null bytes give a field of length 0.
  StoreBigEndian<uint32_t>(head, length);
  Append(KW_FIELD_BIN, head, 4, bytes, length);
}

const uint8_t* C_KWCommand::FieldData(uint32_t index, uint8_t type, uint32_t* size) const {
  // The type must match exactly; nothing is converted, so GetLong32 fails on a SHORT field.
  if (index >= m_fields.size() || m_fields[index].type != type) return nullptr;
  // A fixed-size field that was damaged on the wire has size 0: nothing to read.
  uint32_t fixed = FixedSize(type);
  if (fixed && m_fields[index].size != fixed) return nullptr;
  if (size) *size = m_fields[index].size;
  // Points into the message's own bytes and is valid only until they are replaced. The getters
  // copy from it at once.
  return m_bytes + m_fields[index].offset;
}

template <typename T>
bool C_KWCommand::GetBigEndian(uint32_t index, uint8_t type, T& out) const {
  const uint8_t* data = FieldData(index, type);
  // On failure out keeps the caller's value.
  if (!data) return false;
  out = LoadBigEndian<T>(data);
  return true;
}

// The width of out selects how many bytes are read, so in each of these getters it has to agree
// with FixedSize for the type passed.
bool C_KWCommand::GetShort(uint32_t index, int16_t& out) const {
  return GetBigEndian(index, KW_FIELD_SHORT, out);
}
bool C_KWCommand::GetUShort(uint32_t index, uint16_t& out) const {
  return GetBigEndian(index, KW_FIELD_USHORT, out);
}
bool C_KWCommand::GetLong32(uint32_t index, int32_t& out) const {
  return GetBigEndian(index, KW_FIELD_LONG32, out);
}
bool C_KWCommand::GetULong32(uint32_t index, uint32_t& out) const {
  return GetBigEndian(index, KW_FIELD_ULONG32, out);
}
bool C_KWCommand::GetLong64(uint32_t index, int64_t& out) const {
  return GetBigEndian(index, KW_FIELD_LONG64, out);
}
bool C_KWCommand::GetULong64(uint32_t index, uint64_t& out) const {
  return GetBigEndian(index, KW_FIELD_ULONG64, out);
}

bool C_KWCommand::GetBool(uint32_t index, bool& out) const {
  const uint8_t* data = FieldData(index, KW_FIELD_BOOL);
  if (!data) return false;
  out = *data != 0;
  return true;
}

bool C_KWCommand::GetDouble(uint32_t index, double& out) const {
  const uint8_t* data = FieldData(index, KW_FIELD_DOUBLE);
  if (!data) return false;
  // Copied in host order to match AddDouble; memcpy also copes with data that is not aligned.
  std::memcpy(&out, data, 8);
  return true;
}

bool C_KWCommand::GetStringData(uint32_t index, QByteArray& out) const {
  uint32_t size = 0;
  const uint8_t* data = FieldData(index, KW_FIELD_CHAR, &size);
  // Size 0 means the terminator was missing. A valid empty string has size 1 and yields an empty
  // result.
  if (!data || size == 0) return false;
  // The raw bytes without the terminator. GetString decodes them as UTF-8, which replaces invalid
  // sequences, so this getter suits callers that need the bytes unchanged.
  out = QByteArray(reinterpret_cast<const char*>(data), size - 1);
  return true;
}

bool C_KWCommand::GetString(uint32_t index, QString& out) const {
  uint32_t size = 0;
  const uint8_t* data = FieldData(index, KW_FIELD_CHAR, &size);
  if (!data || size == 0) return false;
  out = QString::fromUtf8(reinterpret_cast<const char*>(data), size - 1);
  return true;
}

bool C_KWCommand::GetObject(uint32_t index, std::unique_ptr<I_KWSerialize>& out) const {
  QString text;
  if (!GetString(index, text)) return false;
  I_KWSerialize* made = nullptr;
  if (!C_KWDataUtils::CreateFromSerialized(text, &made) || !made) return false;
  // The caller owns the new object from here; on the failures above, out keeps what it held.
  out.reset(made);
  return true;
}

bool C_KWCommand::GetBinary(uint32_t index, QByteArray& out) const {
  uint32_t size = 0;
  const uint8_t* data = FieldData(index, KW_FIELD_BIN, &size);
  // No size test as for strings, because an empty binary is a valid value.
  if (!data) return false;
  out = QByteArray(reinterpret_cast<const char*>(data), size);
  return true;
}

bool C_KWCommand::IsEqual(const I_KWCommand* other) const {
  // A message with command id 0 equals nothing, not even itself.
  if (!other || m_commandId == 0 || other->GetCommandID() != m_commandId) return false;
  // Equal lengths are needed before the memcmp, which uses m_length for both buffers.
  if (other->GetFieldCount() != GetFieldCount() || other->GetLength() != m_length) return false;
  // Keeps the subtraction below from wrapping on a short buffer. The comparison starts at the
  // sender id, so equal fields with different request ids do not match.
  if (m_length < kOffSender) return false;
  // The tag and the flag byte are not compared.
  return std::memcmp(m_bytes + kOffSender, other->GetBuffer() + kOffSender,
                     m_length - kOffSender) == 0;
}

QString C_KWCommand::ToString() const {
  // The numbers print as the dump's C formats did where "long" is 32 bits wide:
  // the unsigned ids and ULONG fields show their signed reading.
  QString text = QStringLiteral("ID:") + QString::number(static_cast<int32_t>(m_commandId)) + ' ';
  for (uint32_t i = 0; i < GetFieldCount(); ++i) {
    // Stays false when a getter fails or the type is unknown; the field then prints as ERR and the
    // later ones still follow.
    bool ok = false;
    QString piece;
    switch (m_fields[i].type) {
      case KW_FIELD_SHORT: {
        int16_t v = 0;
        if ((ok = GetShort(i, v))) piece = QStringLiteral("SHORT:") + QString::number(v);
        break;
      }
      case KW_FIELD_USHORT: {
        uint16_t v = 0;
        if ((ok = GetUShort(i, v))) piece = QStringLiteral("USHORT:%1 ").arg(v);
        break;
      }
      case KW_FIELD_LONG32: {
        int32_t v = 0;
        if ((ok = GetLong32(i, v))) piece = QStringLiteral("LONG32:%1 ").arg(v);
        break;
      }
      case KW_FIELD_ULONG32: {
        uint32_t v = 0;
        if ((ok = GetULong32(i, v)))
          piece = QStringLiteral("ULONG32:%1 ").arg(static_cast<int32_t>(v));
        break;
      }
      case KW_FIELD_LONG64: {
        int64_t v = 0;
        if ((ok = GetLong64(i, v))) piece = QStringLiteral("LONG64:%1 ").arg(v);
        break;
      }
      case KW_FIELD_ULONG64: {
        uint64_t v = 0;
        if ((ok = GetULong64(i, v)))
          piece = QStringLiteral("ULONG64:%1 ").arg(static_cast<int64_t>(v));
        break;
      }
      case KW_FIELD_BOOL: {
        bool v = false;
        if ((ok = GetBool(i, v))) piece = QStringLiteral("BOOL:") + (v ? "True " : "False ");
        break;
      }
      case KW_FIELD_CHAR: {
        QString v;
        // The text is printed in full, which is why the switch's TraceText does not call ToString
        // for the settings commands.
        if ((ok = GetString(i, v))) piece = QStringLiteral("CHAR:") + v + ' ';
        break;
      }
      case KW_FIELD_BIN: {
        QByteArray v;
        // Only the byte count is printed, not the content.
        if ((ok = GetBinary(i, v))) piece = QStringLiteral("BIN[%1] ").arg(v.size());
        break;
      }
      case KW_FIELD_DOUBLE: {
        double v = 0;
        if ((ok = GetDouble(i, v))) piece = QStringLiteral("DOUBLE:%1 ").arg(v);
        break;
      }
      default:
        break;
    }
    text += ok ? piece : QStringLiteral("ERR ");
  }
  return text;
}
