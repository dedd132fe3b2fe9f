#pragma once
// The agent's registry wrappers. C_KWRegistry opens one sub key at a time, in
// the 64-bit agent in both registry views at once (reads fall back from the
// native view to the 32-bit view), and reports failures in French, one per
// arming of its log switch. Registre is the older single-view wrapper over key
// handles its caller holds.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/Registry.h"

// A predefined key; RootKey::None is the null handle.
using RootKey = plat::RegRoot;

RootKey RootKeyFromName(const QString& name);
// The name of a predefined key; the empty text for anything else.
QString RootKeyName(RootKey root);
int RegistryTypeFromName(const QString& name);

class C_KWRegistry {
 public:
  C_KWRegistry();
  ~C_KWRegistry();
  C_KWRegistry(const C_KWRegistry&) = delete;
  C_KWRegistry& operator=(const C_KWRegistry&) = delete;

  void Init();
  bool Open(RootKey root, const QString& subKey);
  bool OpenByName(const QString& rootName, const QString& subKey);
  QString QueryString(const QString& valueName, bool& found);
  bool SetValue(const QString& valueName, const QString& text, const QString& typeName, int view);
  bool CreateKey(const QString& rootName, const QString& subKey, bool view32);
  bool DeleteKey(const QString& rootName, const QString& subKey);
  bool DeleteValue(const QString& rootName, const QString& subKey, const QString& valueName);
  bool Close();
  QStringList EnumSubKeysOrValues(bool keysOnly, int view);
  bool ReportError(int operation, RootKey root, const QString& text, int view, int32_t result);

  bool IsOpen() const { return m_key.IsOpen(); }
  bool IsOpen32() const { return m_key32.IsOpen(); }

  // Callers arm the switch when they want the next failure logged.
  bool m_logErrors = false;
  int32_t m_lastResult = 0;
  uint32_t m_valueSize = 0;

 private:
  bool OpenWithAccess(RootKey root, const QString& subKey, uint32_t access);
  QString ReadView(const plat::RegKey& key, const QString& valueName, bool& found, int view);
  plat::RegKey& KeyOfView(int view);

  plat::RegKey m_key32;
  plat::RegKey m_key;
};

class Registre {
 public:
  Registre();
  ~Registre() = default;

  void Init();
  bool Open(RootKey root, const QString& subKey, plat::RegKey& key);
  bool OpenForWrite(const QString& rootName, const QString& subKey, plat::RegKey& key);
  QString QueryString(const plat::RegKey& key, const QString& valueName, bool& found);
  bool SetValue(plat::RegKey& key, const QString& valueName, const QString& text,
                const QString& typeName);
  bool CreateKey(const QString& rootName, const QString& subKey, plat::RegKey& key);
  bool DeleteKey(const QString& rootName, const QString& subKey);
  bool DeleteValue(const QString& rootName, const QString& subKey, const QString& valueName);
  bool Close(plat::RegKey& key);
  QStringList EnumSubKeysOrValues(const plat::RegKey& key, bool keysOnly);
  bool ReportError(int operation);

  static RootKey RootKeyFromName(const QString& name) { return ::RootKeyFromName(name); }
  static int RegistryTypeFromName(const QString& name) { return ::RegistryTypeFromName(name); }

  bool m_logErrors = false;
  int32_t m_lastResult = 0;
  uint32_t m_valueSize = 0;

 private:
  void LogText(int operation);
};
