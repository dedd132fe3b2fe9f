/*
 * Maps a numeric Windows version code to the version enumeration and its name.
 */
#include "loom/localization/OsInfo.h"

#include <QMetaEnum>

namespace {

// The platform reports Windows 10.0, which the classic numbering gives 0xc0.
constexpr int kPlatformVersionCode = 0xc0;

}  // namespace

// The second hex digit from the right decides first: 0x90 stays 0x90, while 0xc0 is at least 0xA0
// and gives Windows_UnkownNew. When it is zero, the lowest digit counts, then the third.
int OsInfo::FromVersionCode(int v) {
  int n = v & 0xF0;
  if (n >= 0xA0) return Windows_UnkownNew;
  if (n != 0) return n;
  if (v & 0x0F) return v & 0x0F;
  if (v & 0xF00) return v & 0xF00;
  return Windows_UnkownNew;
}

OsInfo::Version OsInfo::GetVersion() const { return Version(FromVersionCode(kPlatformVersionCode)); }

QString OsInfo::NameOf(int version) {
  const char* key = QMetaEnum::fromType<Version>().valueToKey(version);
  return key ? QString::fromLatin1(key) : QString();
}

QString OsInfo::Name() {
  OsInfo info;
  return NameOf(info.property("version").toInt());
}
