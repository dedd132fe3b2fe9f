/*
 * Reads the whole configuration file, undoes the scrambling if the marker is there, and builds the
 * settings from the parsed JSON.
 */
#include "agent/records/CoreConf.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include "agent/records/C_KWJsonObject.h"
#include "agent/records/CustoSettings.h"

CustoSettings* LoadCoreConf(const QString& folder) {
  QString path = folder;
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  path += QStringLiteral("CoreConf.ini");
  if (!QFileInfo(path).isFile()) return nullptr;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  QByteArray bytes = file.readAll();
  file.close();
  if (bytes.startsWith("KWC1")) {
    // The marker itself is not scrambled, so it must go before the loop; then a byte 0xFE, for
    // example, becomes 0x5B, the '['.
    bytes.remove(0, 4);
    for (char& b : bytes) b = static_cast<char>(static_cast<uint8_t>(b) ^ kCoreConfScrambleByte);
  }
  // The tree is freed on return, so the settings must copy what they keep.
  std::unique_ptr<C_KWJsonObject> tree(C_KWJsonObject::FromUtf8(bytes.constData(), static_cast<int>(bytes.size())));
  return new CustoSettings(tree.get());
}
