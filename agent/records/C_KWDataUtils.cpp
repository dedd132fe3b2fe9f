/*
 * Turns serialised text back into objects through a table of type codes, and reads the type and
 * version out of metadata texts. CreateFromSerialized finds the text's code, copies the table
 * entry under the lock, makes an empty object and lets it read the text; if the object refuses,
 * the entry's fallback may still produce a folder record from it. RegisterClass changes the same
 * table at run time. The metadata functions do not touch the table.
 */
#include "agent/records/C_KWDataUtils.h"

#include <array>
#include <memory>
#include <mutex>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataBookmarkInfo.h"
#include "agent/records/C_KWDataContactsInfo.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "agent/records/C_KWDataMailInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDisplayInfo.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/records/C_KWVersionInfo.h"

namespace {

// Gives each class a plain function whose address fits the table's Maker pointer.
template <class T>
I_KWSerialize* Make() {
  return new T();
}

// A file or remote-file text that does not read still names a folder when the
// record carries the directory bit.
I_KWSerialize* FolderOfNamedRecord(I_KWSerialize* refused) {
  // The refused object still belongs to the factory, so the folder record must be a separate
  // object.
  auto* named = dynamic_cast<C_KWDataWithName*>(refused);
  return named ? named->MakeFolderInfo() : nullptr;
}

// A contacts text that does not read names a folder the same way, from its
// path and alias.
I_KWSerialize* FolderOfContact(I_KWSerialize* refused) {
  auto* contact = dynamic_cast<C_KWDataContactsInfo*>(refused);
  return contact ? contact->MakeFolderInfo() : nullptr;
}

// Several codes may share one class, as the mail and contacts codes do, but a code should appear
// once because FindEntry stops at the first match. The name serves only the log message for a code
// without a maker.
struct ClassEntry {
  int32_t code;
  const char* name;
  C_KWDataUtils::Maker maker;  // null while the class is not part of the build
  C_KWDataUtils::Fallback fallback;
};

// Every type code the factory knows. A class joins by putting its maker here.
std::array<ClassEntry, 38> g_classes = {{
    {0, "C_KWDataFileInfo", &Make<C_KWDataFileInfo>, &FolderOfNamedRecord},
    {1, "C_KWDataMailInfo", &Make<C_KWDataMailInfo>, nullptr},
    {5, "C_KWDataMailInfo", &Make<C_KWDataMailInfo>, nullptr},
    {6, "C_KWDataMailInfo", &Make<C_KWDataMailInfo>, nullptr},
    {7, "C_KWDataMailInfo", &Make<C_KWDataMailInfo>, nullptr},
    {8, "C_KWDataMailInfo", &Make<C_KWDataMailInfo>, nullptr},
    {9, "C_KWDataMailInfo", &Make<C_KWDataMailInfo>, nullptr},
    {19, "C_KWDataMailInfo", &Make<C_KWDataMailInfo>, nullptr},
    {2, "C_KWDataFolderInfo", &Make<C_KWDataFolderInfo>, nullptr},
    {3, "C_KWDataBookmarkInfo", &Make<C_KWDataBookmarkInfo>, nullptr},
    {10, "C_KWDataContactsInfo", &Make<C_KWDataContactsInfo>, &FolderOfContact},
    {13, "C_KWDataContactsInfo", &Make<C_KWDataContactsInfo>, nullptr},
    {14, "C_KWDataContactsInfo", &Make<C_KWDataContactsInfo>, nullptr},
    {15, "C_KWDataContactsInfo", &Make<C_KWDataContactsInfo>, nullptr},
    {16, "C_KWDataContactsInfo", &Make<C_KWDataContactsInfo>, nullptr},
    {12, "C_KWDataRemoteFileInfo", &Make<C_KWDataRemoteFileInfo>, &FolderOfNamedRecord},
    {17, "C_KWDataLoginInfo", &Make<C_KWDataLoginInfo>, nullptr},
    {18, "C_KWDataContainer", nullptr, nullptr},
    {22, "C_KWDisplayInfo", &Make<C_KWDisplayInfo>, nullptr},
    {23, "C_KWVersionInfo", &Make<C_KWVersionInfo>, nullptr},
    {25, "C_KWDataBackupInfo", &Make<C_KWDataBackupInfo>, nullptr},
    {50, "C_KWFiltreExtension", nullptr, nullptr},
    {52, "C_KWFiltreSize", nullptr, nullptr},
    {53, "C_KWFiltreExcludeExtension", nullptr, nullptr},
    {100, "C_KWVaultLocalConfig", &Make<C_KWVaultLocalConfig>, nullptr},
    {101, "C_KWVaultRemoteConfig", &Make<C_KWVaultRemoteConfig>, nullptr},
    {104, "C_KWMailConfigWindowsMail", &Make<C_KWMailConfigWindowsMail>, nullptr},
    {105, "C_KWMailConfigOE", &Make<C_KWMailConfigOE>, nullptr},
    {106, "C_KWMailConfigOutlook", &Make<C_KWMailConfigOutlook>, nullptr},
    {107, "C_KWMailConfigThunderbird", &Make<C_KWMailConfigThunderbird>, nullptr},
    {110, "C_KWContactConfigOutlookExpress", &Make<C_KWContactConfigOutlookExpress>, nullptr},
    {111, "C_KWContactConfigOutlook", &Make<C_KWContactConfigOutlook>, nullptr},
    {112, "C_KWContactConfigThunderbird", &Make<C_KWContactConfigThunderbird>, nullptr},
    {113, "C_KWContactConfigWindowsContacts", &Make<C_KWContactConfigWindowsContacts>, nullptr},
    {200, "C_KWMultiSelection", nullptr, nullptr},
    {201, "C_KWBackupStrategy", nullptr, nullptr},
    {202, "C_KWVaultToRestore", nullptr, nullptr},
    {203, "C_KWChildInfo", nullptr, nullptr},
}};

// Guards the makers and fallbacks in g_classes. It is not recursive, so it must not be held while
// a maker or Unserialize runs, as either could come back to the factory.
std::mutex g_classesMutex;

// The caller must hold g_classesMutex, also while it uses the pointer, which leads into the shared
// table.
ClassEntry* FindEntry(int32_t code) {
  for (ClassEntry& e : g_classes) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace

bool C_KWDataUtils::RegisterClass(int32_t code, Maker maker, Fallback fallback) {
  std::lock_guard<std::mutex> lock(g_classesMutex);
  ClassEntry* entry = FindEntry(code);
  if (!entry) return false;
  entry->maker = maker;
  // A null fallback keeps the present one: a new maker for code 12 given alone still has
  // FolderOfNamedRecord behind it. A null maker, by contrast, is stored and switches the class
  // off.
  if (fallback) entry->fallback = fallback;
  return true;
}

bool C_KWDataUtils::CreateFromSerialized(const QString& text, I_KWSerialize** out) {
  if (!out) return false;
  *out = nullptr;
  const int32_t type = GetSerialType(text);
  // A private copy lets the lock go before any object is made or read.
  ClassEntry entry{};
  {
    std::lock_guard<std::mutex> lock(g_classesMutex);
    const ClassEntry* found = FindEntry(type);
    // An unknown code fails silently, while a known code with no maker is logged, for example type
    // 18 with the name C_KWDataContainer.
    if (!found) return false;
    entry = *found;
  }
  if (!entry.maker) {
    KWLogError(QStringLiteral("C_KWDataUtils::CreateFromSerialized() > no class for type ") +
               QString::number(type) + QStringLiteral(" (") + QLatin1String(entry.name) +
               QLatin1Char(')'));
    return false;
  }
  std::unique_ptr<I_KWSerialize> object(entry.maker());
  if (!object) return false;
  if (object->Unserialize(text)) {
    *out = object.release();
    return true;
  }
  // The refused object is destroyed on return, so a fallback must not hand that object back. A
  // remote-file list marked "D" takes this path and can come out as a folder record.
  if (entry.fallback) *out = entry.fallback(object.get());
  return *out != nullptr;
}

bool C_KWDataUtils::OpenMetadataVersion2(const QString& meta, int type, const QString& method,
                                         C_KWFLU& flu) {
  QString text = meta;
  TrimLineEnds(text);
  if (GetMetadataType(text) != type) {
    KWLogError(method + QStringLiteral("() metadata bad type ") + meta +
               QStringLiteral(" try with corrupted data"));
  }
  const qsizetype bar = text.indexOf(QLatin1Char('|'));
  // Without a bar, or with a bar as the first character, there is no version to read and flu is
  // left untouched.
  if (bar < 1) return false;
  // Another version is still read as version 2. A text starting "3|" logs both messages, since
  // GetMetadataType gives -2 for it.
  if (StringToInt64(text.left(bar)) != 2) {
    KWLogError(method + QStringLiteral("() metadata version not implemented ") + meta +
               QStringLiteral(" try with version 2"));
  }
  flu.SetFLUString(text);
  return true;
}

// Version 1 holds the type between the first two bars: in "1|12|abc" they are at 1 and 4, so the
// two characters from 2 give 12. Without the second bar the result is -2.
int C_KWDataUtils::GetMetadataType(const QString& meta) {
  const qsizetype first = meta.indexOf(QLatin1Char('|'));
  if (first < 0) return -2;
  const int64_t version = StringToInt64(meta.left(first));
  if (version == 1) {
    const qsizetype second = meta.indexOf(QLatin1Char('|'), first + 1);
    if (second < 0) return -2;
    return static_cast<int>(StringToInt64(meta.mid(first + 1, second - first - 1)));
  }
  if (version == 2) {
    C_KWFLU flu;
    flu.SetFLUString(meta);
    // The list tells a missing key from a type of 0, which is a real code (files); a missing key
    // must give -2.
    QStringList values;
    flu.GetValues(QStringLiteral("type"), values);
    if (values.isEmpty()) return -2;
    return static_cast<int>(StringToInt64(values.front()));
  }
  return -2;
}
