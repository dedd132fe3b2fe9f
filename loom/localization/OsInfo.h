#pragma once
// The operating system's name as configuration entries match it ("os_version").
#include <QObject>
#include <QString>

class OsInfo : public QObject {
  Q_OBJECT
  Q_PROPERTY(Version version READ GetVersion)
 public:
  enum Version {
    Windows_Old = 0x00,
    Windows_95 = 0x02,
    Windows_98 = 0x03,
    Windows_Me = 0x04,
    Windows_NT = 0x10,
    Windows_2000 = 0x20,
    Windows_XP = 0x30,
    Windows_2003 = 0x40,
    Windows_Vista = 0x80,
    Windows_7 = 0x90,
    Windows_UnkownNew = 0x91,
  };
  Q_ENUM(Version)

  explicit OsInfo(QObject* parent = nullptr) : QObject(parent) {}
  Version GetVersion() const;

  // The name of the running system, possibly empty.
  static QString Name();
  // The enumerator for a Windows version code of the classic numbering
  // (0x90 Windows 7, 0xa0 and above newer systems).
  static int FromVersionCode(int code);
  static QString NameOf(int version);
};
