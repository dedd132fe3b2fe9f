#include "agent/mail/KWWindowsUser.h"

#include "platform/SystemInfo.h"

namespace {
// The name is read into a buffer of this many characters, terminator included:
// a longer one cannot be read.
constexpr int kNameBufferChars = 200;
}  // namespace

QString GetWindowsUserName() {
  QString name = QString::fromStdString(plat::SystemInfo::UserName());
  if (name.size() >= kNameBufferChars) return QString();
  return name;
}
