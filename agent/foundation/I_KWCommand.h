#pragma once
// The toolkit's one message type: a command id, three 64-bit routing ids, a
// reply flag and typed fields, always held in its serialised form so that the
// in-memory message and the wire bytes are the same thing.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

class I_KWSerialize;

class I_KWCommand {
 public:
  virtual void Reset(uint32_t commandId) = 0;
  virtual bool Parse(const uint8_t* bytes, uint32_t length) = 0;
  virtual ~I_KWCommand() = default;

  virtual uint32_t GetCommandID() const = 0;
  virtual void SetReply(uint8_t code) = 0;
  virtual void SetCommandID(uint32_t commandId) = 0;
  virtual void ClearReply() = 0;
  virtual bool IsReply() const = 0;
  virtual uint8_t GetReplyCode() const = 0;
  virtual const uint8_t* GetBuffer() const = 0;
  virtual uint32_t GetLength() const = 0;
  virtual uint64_t GetSenderID() const = 0;
  virtual void SetSenderID(uint64_t id) = 0;
  virtual uint64_t GetConnectID() const = 0;
  virtual void SetConnectID(uint64_t id) = 0;
  virtual uint64_t GetRequestID() const = 0;
  virtual void SetRequestID(uint64_t id) = 0;

  // The object's text as a CHAR field; a null object adds an empty text.
  virtual void AddObject(const I_KWSerialize* object) = 0;
  virtual void AddBinary(const void* bytes, uint32_t length) = 0;
  virtual void AddString(const char* text) = 0;
  virtual void AddString(const QString& text) = 0;
  virtual void AddBool(bool value) = 0;
  virtual void AddDouble(double value) = 0;
  virtual void AddLong64(int64_t value) = 0;
  virtual void AddLong32(int32_t value) = 0;
  virtual void AddShort(int16_t value) = 0;
  virtual void AddUShort(uint16_t value) = 0;
  virtual void AddULong64(uint64_t value) = 0;
  virtual void AddULong32(uint32_t value) = 0;

  virtual uint32_t GetFieldCount() const = 0;
  // A new object made by the object factory from a CHAR field's text.
  virtual bool GetObject(uint32_t index, std::unique_ptr<I_KWSerialize>& out) const = 0;
  virtual bool GetBinary(uint32_t index, QByteArray& out) const = 0;
  // The text's bytes; QByteArray keeps the terminating zero after them.
  virtual bool GetStringData(uint32_t index, QByteArray& out) const = 0;
  virtual bool GetString(uint32_t index, QString& out) const = 0;
  virtual bool GetBool(uint32_t index, bool& out) const = 0;
  virtual bool GetShort(uint32_t index, int16_t& out) const = 0;
  virtual bool GetUShort(uint32_t index, uint16_t& out) const = 0;
  virtual bool GetDouble(uint32_t index, double& out) const = 0;
  virtual bool GetLong64(uint32_t index, int64_t& out) const = 0;
  virtual bool GetULong64(uint32_t index, uint64_t& out) const = 0;
  virtual bool GetLong32(uint32_t index, int32_t& out) const = 0;
  virtual bool GetULong32(uint32_t index, uint32_t& out) const = 0;

  virtual bool IsEqual(const I_KWCommand* other) const = 0;
  virtual QString ToString() const = 0;
};
