// The installation's settings files: "CoreConf.ini" (plain or scrambled JSON)
// through the settings reader, and the same bytes as a custom settings file.
#include <QString>
#include <memory>
#include <string>

#include "agent/records/C_KWCustoFile.h"
#include "agent/records/CoreConf.h"
#include "agent/records/CustoSettings.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const std::string folder = nvfuzz::ScratchDir();
  const std::string path = folder + "/CoreConf.ini";
  if (!nvfuzz::WriteBytes(path, data, size)) return 0;
  std::unique_ptr<CustoSettings> settings(LoadCoreConf(QString::fromStdString(folder)));
  if (settings) {
    int32_t i;
    double d;
    bool b;
    QString s;
    for (const char* name : {"APP_NAME", "SERVER_URL", "VERSION_NUMBER", "MAX"}) {
      settings->GetInt(QString::fromLatin1(name), i);
      settings->GetDouble(QString::fromLatin1(name), d);
      settings->GetBool(QString::fromLatin1(name), b);
      settings->GetString(QString::fromLatin1(name), s);
      (void)settings->GetJson(QString::fromLatin1(name));
    }
  }
  C_KWCustoFile custom;
  (void)custom.LoadFile(QString::fromStdString(path), false);
  return 0;
}
