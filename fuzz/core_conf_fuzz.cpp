// The installation's settings files: "CoreConf.ini" (plain or scrambled JSON)
// through the settings reader, and the same bytes as a custom settings file.
// A text and its scrambled form give the same settings.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cmath>
#include <memory>
#include <string>

#include "agent/records/C_KWCustoFile.h"
#include "agent/records/C_KWJsonObject.h"
#include "agent/records/CoreConf.h"
#include "agent/records/CustoSettings.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool SameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool SameJson(const C_KWJsonObject* a, const C_KWJsonObject* b) {
  if (!a || !b) return a == b;
  C_KWJsonObject ca, cb;
  ca.CopyFrom(*a);
  cb.CopyFrom(*b);
  return ca.ToString() == cb.ToString();
}

// Both settings hold the same value of every type under the name.
bool SameSetting(const CustoSettings& a, const CustoSettings& b, const QString& name) {
  int32_t ia = 0, ib = 0;
  double da = 0, db = 0;
  bool ba = false, bb = false;
  QString sa, sb;
  return a.Contains(name) == b.Contains(name) && a.GetInt(name, ia) == b.GetInt(name, ib) && ia == ib &&
         a.GetDouble(name, da) == b.GetDouble(name, db) && SameDouble(da, db) &&
         a.GetBool(name, ba) == b.GetBool(name, bb) && ba == bb && a.GetString(name, sa) == b.GetString(name, sb) &&
         sa == sb && SameJson(a.GetJson(name), b.GetJson(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const std::string folder = nvfuzz::ScratchDir();
  const std::string path = folder + "/CoreConf.ini";
  if (!nvfuzz::WriteBytes(path, data, size)) return 0;
  std::unique_ptr<CustoSettings> settings(LoadCoreConf(QString::fromStdString(folder)));
  NVFUZZ_CHECK(settings != nullptr);  // the file is there
  C_KWCustoFile custom;
  (void)custom.LoadFile(QString::fromStdString(path), false);

  QStringList names = {"APP_NAME", "SERVER_URL", "VERSION_NUMBER", "MAX"};
  for (auto it = custom.Values().cbegin(); it != custom.Values().cend() && names.size() < 256; ++it)
    names << it.key();
  for (const QString& name : names) {
    int32_t i;
    double d;
    bool b;
    QString s;
    settings->GetInt(name, i);
    settings->GetDouble(name, d);
    settings->GetBool(name, b);
    settings->GetString(name, s);
    (void)settings->GetJson(name);
  }

  // The scrambled form of the same text ("KWC1", then every byte combined
  // with the scramble byte); a text that starts with the mark already is
  // itself read as scrambled.
  const QByteArray plain(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (plain.startsWith("KWC1")) return 0;
  QByteArray scrambled = plain;
  for (char& c : scrambled) c = static_cast<char>(static_cast<uint8_t>(c) ^ kCoreConfScrambleByte);
  scrambled.prepend("KWC1");
  if (!nvfuzz::WriteBytes(path, reinterpret_cast<const uint8_t*>(scrambled.constData()),
                          static_cast<size_t>(scrambled.size())))
    return 0;
  std::unique_ptr<CustoSettings> unscrambled(LoadCoreConf(QString::fromStdString(folder)));
  NVFUZZ_CHECK(unscrambled != nullptr);
  NVFUZZ_CHECK(unscrambled->GetErrorText() == settings->GetErrorText());
  for (const QString& name : names) NVFUZZ_CHECK(SameSetting(*settings, *unscrambled, name));
  return 0;
}
