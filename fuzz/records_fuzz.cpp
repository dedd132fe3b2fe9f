// A record text or a vault listing as it arrives from outside: the object
// factory over the whole input, and every line of it read as a listing line by
// the folder and remote-file readers. What was read must write back to a text
// that reads back to the same text, and no listed item may name a place outside
// the listed folder.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <memory>

#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The text an object writes reads back, and within a few writings the text no
// longer changes. A first reading may still settle a field: a named record's id
// that a legacy text gave apart from its path and name, or a display part
// emptied to icon 0, which is not written and reads back as the class's icon.
std::unique_ptr<I_KWSerialize> ReadBack(const QString& text) {
  I_KWSerialize* raw = nullptr;
  // Display and version parts without a caption or figure write nothing.
  if (!C_KWDataUtils::CreateFromSerialized(text, &raw) && !text.isEmpty()) std::abort();
  return std::unique_ptr<I_KWSerialize>(raw);
}

void ExpectStableText(const I_KWSerialize& object) {
  QString text = object.Serialize();
  std::unique_ptr<I_KWSerialize> current;
  for (int hop = 0; hop < 3; ++hop) {
    current = ReadBack(text);
    if (!current) return;
    const QString next = current->Serialize();
    if (next == text) return;
    text = next;
  }
  std::abort();
}

void ExpectInsideFolder(const C_KWDataWithName& record, const QString& folder) {
  if (!record.GetPath().startsWith(folder)) std::abort();
  for (const QString& part : record.GetID().split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  I_KWSerialize* raw = nullptr;
  if (C_KWDataUtils::CreateFromSerialized(text, &raw)) {
    std::unique_ptr<I_KWSerialize> object(raw);
    ExpectStableText(*object);
    if (auto* record = dynamic_cast<I_KWDataInfo*>(object.get())) {
      std::unique_ptr<I_KWDataInfo> clone(record->Clone());
      (void)record->GetParent();
    }
  }

  const QString folder = QStringLiteral("/listed/");
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    C_KWDataRemoteFileInfo file;
    if (file.Import(line, folder, 7, QStringLiteral("-"))) {
      ExpectInsideFolder(file, folder);
      ExpectStableText(file);
    }
    C_KWDataFolderInfo directory;
    if (directory.Import(line, folder, 7, QStringLiteral("-"))) {
      ExpectInsideFolder(directory, folder);
      ExpectStableText(directory);
    }
  }
  return 0;
}
