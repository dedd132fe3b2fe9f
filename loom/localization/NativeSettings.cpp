/*
 * Reads and writes registry values by path text. Both directions first let Split separate the root
 * from the key, and a path it rejects ends the call before a key is opened.
 */
#include "loom/localization/NativeSettings.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace {

// "hkey_current_user/Software/X/" gives the current-user root and the key "Software\X": slashes
// are unified, the root's case is ignored and trailing separators are cut. A path that is just a
// root gives an empty key.
bool Split(const QString& keyPath, plat::RegRoot& root, std::string& subKey) {
  QString path = keyPath;
  path.replace('/', '\\');
  qsizetype cut = path.indexOf('\\');
  QString rootName = cut < 0 ? path : path.left(cut);
  root = plat::RegRootFromName(rootName.toUpper().toStdString());
  if (root == plat::RegRoot::None) return false;
  QString sub = cut < 0 ? QString() : path.mid(cut + 1);
  while (sub.endsWith('\\')) sub.chop(1);
  subKey = sub.toStdString();
  return true;
}

}  // namespace

namespace NativeSettings {

QVariant Read(const QString& keyPath, const QString& name) {
  plat::RegRoot root;
  std::string subKey;
  if (!Split(keyPath, root, subKey)) return QVariant();
  plat::RegKey key;
  if (plat::RegKey::Open(root, subKey, plat::kKeyRead, key) != plat::kSuccess) return QVariant();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue(name.toStdString(), &type, &data) != plat::kSuccess) return QVariant();
  switch (type) {
    case plat::kRegSz:
    case plat::kRegExpandSz: {
      // Stored strings usually carry their terminating null, as those from Write do, and it must
      // not end up in the text.
      std::string text(data.begin(), data.end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return QString::fromStdString(text);
    }
    case plat::kRegDword:
      // The bytes are little-endian: 01 04 00 00 is 0x0401 and comes back as "1025".
      if (data.size() >= 4)
        return QString::number(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24);
      return QVariant();
    default:
      return QVariant();
  }
}

bool Write(const QString& keyPath, const QString& name, const QString& value) {
  plat::RegRoot root;
  std::string subKey;
  if (!Split(keyPath, root, subKey)) return false;
  plat::RegKey key;
  if (plat::RegKey::Create(root, subKey, plat::kKeyWrite, key) != plat::kSuccess) return false;
  std::string text = value.toStdString();
  // The extra byte stores the terminating null with the text.
  return key.SetValue(name.toStdString(), plat::kRegSz, text.c_str(), text.size() + 1) == plat::kSuccess;
}

}  // namespace NativeSettings
