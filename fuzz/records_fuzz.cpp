// Every record read from its serialized text, and what a record that read
// writes read once more. The shared part of the data records is read through
// the smallest record class that can exist; the factory reads whatever class
// the text names.
#include <QString>
#include <memory>

#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/C_KWDataWithName.h"
#include "agent/records/C_KWDisplayInfo.h"
#include "agent/records/C_KWVersionInfo.h"
#include "fuzz/FuzzSupport.h"

namespace {
class PlainRecord : public C_KWDataWithName {
 public:
  PlainRecord() = default;
  PlainRecord(const PlainRecord& other) : C_KWDataWithName(other) {}
  int32_t GetType() const override { return 0; }
  bool SupportsOperation(int32_t) const override { return false; }
  I_KWDataInfo* Clone() const override { return new PlainRecord(*this); }
  // The class's own fields are a FLU text of one name.
  QString GetChildFLU() const override {
    C_KWFLU flu;
    flu.AddValue("name", GetName());
    return flu.GetFLUString();
  }
  bool ImportChild(const QString& text, int32_t form) override {
    C_KWFLU flu;
    if (form != 1 || flu.SetFLUString(text) != 0) return false;
    SetName(flu.GetValue("name"));
    return true;
  }
  QString MakeMetaData() const override { return QStringLiteral("2|") + GetChildFLU(); }
  bool RestoreFromMetaData(const QString& meta) override {
    C_KWFLU flu;
    return flu.SetFLUString(meta) == 0;
  }
};

template <typename Record>
void ReadRecord(const QString& text) {
  Record record;
  if (!record.Unserialize(text)) return;
  Record again;
  (void)again.Unserialize(record.Serialize());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  ReadRecord<PlainRecord>(text);
  ReadRecord<C_KWDisplayInfo>(text);
  ReadRecord<C_KWVersionInfo>(text);
  I_KWSerialize* made = nullptr;
  if (C_KWDataUtils::CreateFromSerialized(text, &made)) delete made;
  (void)C_KWDataUtils::GetMetadataType(text);
  return 0;
}
