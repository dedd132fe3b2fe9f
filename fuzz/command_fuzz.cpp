// A command message as it arrives from a peer: the parse, every field read
// back through the getter of its type (objects through the record factory),
// the dump, and a copy parsed from its bytes: it must parse, hold the same
// fields and bytes, and compare equal.
#include <QByteArray>
#include <QString>
#include <cstring>
#include <memory>

#include "agent/commands/C_KWCommand.h"
#include "agent/records/I_KWSerialize.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  C_KWCommand command;
  if (!command.Parse(data, static_cast<uint32_t>(size))) return 0;
  for (uint32_t i = 0; i < command.GetFieldCount(); ++i) {
    QByteArray bytes;
    QString text;
    std::unique_ptr<I_KWSerialize> object;
    bool b;
    int16_t s;
    uint16_t us;
    int32_t l;
    uint32_t ul;
    int64_t ll;
    uint64_t ull;
    double d;
    command.GetBinary(i, bytes);
    command.GetStringData(i, bytes);
    command.GetString(i, text);
    if (command.GetObject(i, object) && object) (void)object->Serialize();
    command.GetBool(i, b);
    command.GetShort(i, s);
    command.GetUShort(i, us);
    command.GetLong32(i, l);
    command.GetULong32(i, ul);
    command.GetLong64(i, ll);
    command.GetULong64(i, ull);
    command.GetDouble(i, d);
  }
  (void)command.ToString();
  C_KWCommand copy;
  NVFUZZ_CHECK(copy.Parse(command.GetBuffer(), command.GetLength()));
  NVFUZZ_CHECK(copy.GetFieldCount() == command.GetFieldCount());
  NVFUZZ_CHECK(copy.GetLength() == command.GetLength());
  NVFUZZ_CHECK(std::memcmp(copy.GetBuffer(), command.GetBuffer(), command.GetLength()) == 0);
  // A command id of 0 never equals anything.
  NVFUZZ_CHECK(copy.IsEqual(&command) == (command.GetCommandID() != 0));
  return 0;
}
