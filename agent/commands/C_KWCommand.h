#pragma once
#include <memory>
#include <vector>

#include "agent/foundation/I_KWCommand.h"

// Field type bytes of the wire format.
enum KWFieldType : uint8_t {
  KW_FIELD_SHORT = 1,
  KW_FIELD_USHORT = 2,
  KW_FIELD_LONG32 = 3,
  KW_FIELD_ULONG32 = 4,
  KW_FIELD_LONG64 = 5,
  KW_FIELD_ULONG64 = 6,
  KW_FIELD_BOOL = 7,
  KW_FIELD_CHAR = 8,
  KW_FIELD_BIN = 9,
  KW_FIELD_DOUBLE = 10,
};

class C_KWCommand : public I_KWCommand {
 public:
  static constexpr uint32_t kHeaderSize = 33;

  // A shell with no bytes: Reset or Parse must come first.
  C_KWCommand();
  explicit C_KWCommand(uint32_t commandId);
  // The parse result is not reported; a refused buffer has command id 0 and no field.
  C_KWCommand(const uint8_t* bytes, uint32_t length);
  ~C_KWCommand() override;

  C_KWCommand(const C_KWCommand&) = delete;
  C_KWCommand& operator=(const C_KWCommand&) = delete;

  void Reset(uint32_t commandId) override;
  bool Parse(const uint8_t* bytes, uint32_t length) override;

  uint32_t GetCommandID() const override { return m_commandId; }
  void SetReply(uint8_t code) override;
  void SetCommandID(uint32_t commandId) override;
  void ClearReply() override;
  bool IsReply() const override;
  uint8_t GetReplyCode() const override;
  const uint8_t* GetBuffer() const override { return m_bytes; }
  uint32_t GetLength() const override { return m_length; }
  uint64_t GetSenderID() const override { return m_senderId; }
  void SetSenderID(uint64_t id) override;
  uint64_t GetConnectID() const override { return m_connectId; }
  void SetConnectID(uint64_t id) override;
  uint64_t GetRequestID() const override { return m_requestId; }
  void SetRequestID(uint64_t id) override;

  void AddObject(const I_KWSerialize* object) override;
  void AddBinary(const void* bytes, uint32_t length) override;
  void AddString(const char* text) override;
  void AddString(const QString& text) override;
  void AddBool(bool value) override;
  void AddDouble(double value) override;
  void AddLong64(int64_t value) override;
  void AddLong32(int32_t value) override;
  void AddShort(int16_t value) override;
  void AddUShort(uint16_t value) override;
  void AddULong64(uint64_t value) override;
  void AddULong32(uint32_t value) override;

  uint32_t GetFieldCount() const override { return static_cast<uint32_t>(m_fields.size()); }
  bool GetObject(uint32_t index, std::unique_ptr<I_KWSerialize>& out) const override;
  bool GetBinary(uint32_t index, QByteArray& out) const override;
  bool GetStringData(uint32_t index, QByteArray& out) const override;
  bool GetString(uint32_t index, QString& out) const override;
  bool GetBool(uint32_t index, bool& out) const override;
  bool GetShort(uint32_t index, int16_t& out) const override;
  bool GetUShort(uint32_t index, uint16_t& out) const override;
  bool GetDouble(uint32_t index, double& out) const override;
  bool GetLong64(uint32_t index, int64_t& out) const override;
  bool GetULong64(uint32_t index, uint64_t& out) const override;
  bool GetLong32(uint32_t index, int32_t& out) const override;
  bool GetULong32(uint32_t index, uint32_t& out) const override;

  bool IsEqual(const I_KWCommand* other) const override;
  QString ToString() const override;

  uint32_t GetCapacity() const { return m_capacity; }
  // The field index as parsed: type byte and data size of field `index`.
  uint8_t GetFieldType(uint32_t index) const { return index < m_fields.size() ? m_fields[index].type : 0; }
  uint32_t GetFieldSize(uint32_t index) const { return index < m_fields.size() ? m_fields[index].size : 0; }

 private:
  struct Field {
    uint8_t type;
    uint32_t offset;  // past the type byte, and past the length word of BIN
    uint32_t size;
  };
  // The field index. Most messages carry a few fields: those stay inside the
  // message, so that copying a message through the switch allocates less.
  class FieldIndex {
   public:
    size_t size() const { return m_size; }
    const Field& operator[](size_t i) const {
      return i < kInline ? m_inline[i] : m_more[i - kInline];
    }
    void push_back(const Field& field) {
      if (m_size < kInline)
        m_inline[m_size] = field;
      else
        m_more.push_back(field);
      ++m_size;
    }
    void clear() {
      m_size = 0;
      m_more.clear();
    }

   private:
    static constexpr size_t kInline = 4;
    Field m_inline[kInline];
    std::vector<Field> m_more;
    size_t m_size = 0;
  };

  // The field's data when the index is valid and its type matches, else null.
  const uint8_t* FieldData(uint32_t index, uint8_t type, uint32_t* size = nullptr) const;
  // Appends a type byte and its data; `extra` bytes are written by the caller after `head`.
  bool Append(uint8_t type, const uint8_t* head, uint32_t headSize, const void* tail,
              uint32_t tailSize);
  template <typename T>
  void AddBigEndian(uint8_t type, T value);
  template <typename T>
  bool GetBigEndian(uint32_t index, uint8_t type, T& out) const;
  void WriteId(uint32_t offset, uint64_t id);

  // A parsed message small enough keeps its bytes inside the object: the copy the
  // switch makes of every message then costs one allocation.
  static constexpr uint32_t kInlineBytes = 64;
  uint8_t* m_bytes = nullptr;  // m_heap, m_inline or null
  std::unique_ptr<uint8_t[]> m_heap;
  alignas(8) uint8_t m_inline[kInlineBytes];
  uint32_t m_length = 0;
  uint32_t m_capacity = 512;
  uint32_t m_commandId = 0;
  uint64_t m_senderId = 0;
  uint64_t m_connectId = 0;
  uint64_t m_requestId = 0;
  FieldIndex m_fields;
};
