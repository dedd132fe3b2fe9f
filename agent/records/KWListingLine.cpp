/*
 * Holds the steps that carry one listing line into a record: splitting the line, checking its item
 * path, then setting path, name and rights. The functions share no state of their own.
 * CheckListingPath belongs before ApplyListingPath, which takes the path unchecked.
 */
#include "agent/records/KWListingLine.h"

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataWithName.h"
#include "agent/records/KWItemName.h"

namespace {

struct RightsLetters {
  const char* letters;
  int32_t bit;
};

constexpr RightsLetters kRights[] = {{"R", 0x1},     {"W", 0x2},      {"S", 0x2000},
                                     {"Del", 0x4},   {"Ren", 0x8},    {"Drv", 0x4000},
                                     {"Cd", 0x8000}, {"rMv", 0x10000}};

}  // namespace

bool SplitListingLine(const QString& line, QStringList& fields) {
  QString trimmed = line;
  TrimLineEnds(trimmed);
  fields = SplitList(trimmed, '|');
  return fields.size() >= 7;
}

bool CheckListingPath(const QString& itemPath, const QString& where) {
  if (IsSafeListingPath(itemPath)) return true;
  QString shown = itemPath;
  // A NUL is shown as the two characters \0, so that the log line tells why the path was refused.
  shown.replace(QChar(0), QStringLiteral("\\0"));
  LogListingError(where + QStringLiteral(" > Invalid item path, outside the listed folder: ") +
                  shown);
  return false;
}

void ApplyListingPath(C_KWDataWithName& record, const QString& folderPath,
                      const QString& itemPath) {
  record.SetPath(folderPath + DirectoryOfPath(itemPath));
  const QString name = LastPathComponent(itemPath);
  record.SetName(name);
  record.GetDisplayInfo()->SetCaption(name);
}

void ApplyListingRights(C_KWDataWithName& record, const QString& rights) {
  // Letter groups are matched as case-sensitive substrings, and bits are only set: "RWDel" gives
  // 0x1 + 0x2 + 0x4 = 0x7, and flags set earlier stay.
  for (const RightsLetters& r : kRights) {
    if (rights.contains(QLatin1String(r.letters))) record.SetFlag(r.bit, true);
  }
}

void LogListingError(const QString& text) { KWLogError(text); }
