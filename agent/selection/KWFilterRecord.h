#pragma once
// The facts of a record that the filters and selections read, for every kind
// of record (named or not).
#include <QString>
#include <cstdint>

class I_KWDataInfo;

namespace kwfilter {
QString FullPathOf(const I_KWDataInfo* record);
QString NameOf(const I_KWDataInfo* record);
bool IsFolderRecord(const I_KWDataInfo* record);
// Folder, file and remote-file records answer true; bookmarks never.
bool HasCapability1(const I_KWDataInfo* record);
bool IsDrive(const I_KWDataInfo* record);
// A drive whose attribute word shares a bit with the mask.
bool DriveMatches(const I_KWDataInfo* record, uint64_t mask);
// The text after the last "." of the whole full path, or empty.
QString ExtensionOf(const I_KWDataInfo* record);
// A signed 32-bit value widened to 64 bits and written unsigned.
QString SignedToText(int32_t value);
}  // namespace kwfilter
