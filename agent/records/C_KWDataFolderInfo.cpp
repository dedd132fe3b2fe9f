/*
 * Keeps a folder's name, special kind and two listing texts, and reads directory lines of a vault
 * listing. Import splits a line, turns away entries that are not directories and paths that fail
 * the check, and then fills the record from the fields by position. The special kind can be set
 * twice during that, first from the rights and then from a service code, so the order of those
 * steps decides the result.
 */
#include "agent/records/C_KWDataFolderInfo.h"

#include <QStringList>

#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/KWItemName.h"
#include "agent/records/KWListingLine.h"

namespace {

constexpr int32_t kFolderIcon = 1;

// Maps one service code to the number kept as the special kind.
struct SpecialCode {
  int32_t code;
  int32_t kind;
};

// Service folder codes of a directory line and the special kind each stands for.
constexpr SpecialCode kSpecialCodes[] = {
    {1, 3},      {2, 4},      {3, 5},      {4, 6},      {5, 8},      {8, 51},     {9, 52},
    {10, 53},    {11, 54},    {15, 49},    {20, 56},    {42, 1},     {69, 46},    {70, 48},
    {71, 47},    {200, 55},   {3000, 41},  {3100, 42},  {3200, 44},  {3300, 43},  {4000, 45},
    {10000, 9},  {11000, 15}, {11100, 32}, {11200, 29}, {11300, 30}, {11400, 33}, {11500, 31},
    {13000, 11}, {14000, 12}, {15000, 13}, {16000, 14}, {17000, 10}, {18000, 16}, {18100, 17},
    {18200, 18}, {18300, 19}, {18400, 20}, {19000, 35}, {20000, 36}, {21000, 37}, {22000, 39},
    {23000, 38}, {30000, 50},
};

}  // namespace

C_KWDataFolderInfo::C_KWDataFolderInfo() { GetDisplayInfo()->SetIcon(kFolderIcon); }

C_KWDataFolderInfo::C_KWDataFolderInfo(const QString& fullPath, int32_t vaultId, const QString& app)
    : C_KWDataWithName(fullPath) {
  SetVaultID(vaultId);
  SetApp(app);
  GetDisplayInfo()->SetCaption(GetName());
  GetDisplayInfo()->SetIcon(kFolderIcon);
}

C_KWDataFolderInfo::C_KWDataFolderInfo(const C_KWDataWithName& other) : C_KWDataWithName(other) {
  // A source that is not a folder has no special kind, so the field stays 0.
  if (const auto* folder = dynamic_cast<const C_KWDataFolderInfo*>(&other))
    m_special = folder->GetSpecial();
}

// The cast selects the constructor above; without it this one would delegate to itself.
C_KWDataFolderInfo::C_KWDataFolderInfo(const C_KWDataFolderInfo& other)
    : C_KWDataFolderInfo(static_cast<const C_KWDataWithName&>(other)) {}

C_KWDataFolderInfo::~C_KWDataFolderInfo() = default;

// The caller owns the new record.
C_KWDataFolderInfo* C_KWDataFolderInfo::CreateRoot(int32_t vaultId) {
  return new C_KWDataFolderInfo(QStringLiteral("/"), vaultId, QStringLiteral("-"));
}

I_KWDataInfo* C_KWDataFolderInfo::Clone() const { return new C_KWDataFolderInfo(*this); }

QString C_KWDataFolderInfo::GetFullPath() const {
  // The slash added at the end can meet another one, so doubles are reduced: "/a/" and "b" give
  // "/a/b/", while path "/" with an empty name gives "//" and then "/".
  return ReplaceAll(GetPath() + GetName() + QLatin1Char('/'), QStringLiteral("//"),
                    QStringLiteral("/"));
}

QString C_KWDataFolderInfo::GetChildFLU() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("name"), GetName());
  flu.AddValue(QStringLiteral("spe"), SignedNumberText(m_special));
  // Written only when it holds something, whereas "did" is written even when empty.
  if (!m_from.isEmpty()) flu.AddValue(QStringLiteral("from"), m_from);
  flu.AddValue(QStringLiteral("did"), m_did);
  return flu.GetFLUString();
}

bool C_KWDataFolderInfo::ImportChild(const QString& text, int32_t form) {
  // Form 0 counts as success without reading the text, so the folder keeps what it has.
  if (form == 0) return true;
  if (form != 1) return false;
  C_KWFLU flu;
  flu.SetFLUString(text);
  SetName(flu.GetValue(QStringLiteral("name")));
  SetSpecial(static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("spe")))));
  m_from = flu.GetValue(QStringLiteral("from"));
  m_did = flu.GetValue(QStringLiteral("did"));
  return true;
}

bool C_KWDataFolderInfo::Import(const QString& line, const QString& folderPath, int32_t vaultId,
                                const QString& app) {
  QStringList fields;
  if (!SplitListingLine(line, fields)) return false;
  SetVersionInfo(nullptr);
  // Anything but "D" is refused, but only a file line is also logged.
  if (fields[0] != QLatin1String("D")) {
    if (fields[0] == QLatin1String("F")) {
      // The folder reader has always logged under the remote-file class name.
      LogListingError(QStringLiteral("C_KWDataRemoteFileInfo::Import() > File, not a directory"));
    }
    return false;
  }
  if (!CheckListingPath(fields[1], QStringLiteral("C_KWDataRemoteFileInfo::Import()")))
    return false;
  // The vault, path and other fields are written only after the type and path checks have passed.
  SetVaultID(vaultId);
  SetApp(app);
  ApplyListingPath(*this, folderPath, fields[1]);
  ApplyListingRights(*this, fields[3]);
  // Done before the service code is read, so a known code there replaces this 8: code 11000 leaves
  // 15.
  if (fields[3].contains(QLatin1String("Olc"))) SetSpecial(8);
  SetSize(static_cast<uint64_t>(StringToInt64(fields[2])));
  SetDate(fields[4]);
  m_did = fields[6];
  // The eighth and ninth fields are optional, so each has its own size check.
  if (fields.size() > 7) m_from = fields[7];
  if (fields.size() > 8) {
    const int64_t code = StringToInt64(fields[8]);
    // A code that is not in the table keeps the kind set so far, including the 8 from the rights.
    for (const SpecialCode& s : kSpecialCodes) {
      if (s.code == code) {
        SetSpecial(s.kind);
        break;
      }
    }
  }
  return true;
}
