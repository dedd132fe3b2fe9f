/*
 * Reads, writes, creates, deletes and lists registry keys and values for two wrapper classes built
 * on the same helpers. Names and texts go to the platform layer as UTF-8, and small tables turn
 * root and type names into handles and numbers. C_KWRegistry holds its keys itself, so reads,
 * writes and listings need an earlier Open, OpenByName or CreateKey, while Registre works on keys
 * its caller passes in. Both keep the platform's result code in m_lastResult, and a log switch
 * decides whether a failure is also logged.
 */
#include "agent/foundation/C_KWRegistry.h"

#include <QByteArray>
#include <vector>

#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWLog.h"

namespace {

// The view the process sees without a view flag: a 32-bit process on 64-bit
// Windows sees the redirected tree.
uint32_t NativeView() { return KWBuild::Is32Bit() ? plat::kKeyWow64_32Key : 0u; }

// A 32-bit build has just one view, so its label is "32bits" even for view 0.
QString ViewLabel(int view) {
  return (KWBuild::Is32Bit() || view == 1) ? QStringLiteral("32bits") : QStringLiteral("64bits");
}

// The value bytes a narrow call sends for a text and a type. A REG_DWORD
// written from a decimal text is stored as the 32-bit number it names, which
// is what every caller means and what readers of a DWORD expect.
bool ValueBytes(const QString& text, int type, QByteArray& bytes) {
  if (type == plat::kRegDword) {
    bool ok = false;
    qlonglong v = text.trimmed().toLongLong(&ok);
    // The range spans signed and unsigned 32-bit numbers, so both spellings of a DWORD are
    // accepted: "-1" and "4294967295" each give FF FF FF FF, while "4294967296", an empty text or
    // "12a" is refused and nothing is written.
    if (!ok || v < INT32_MIN || v > UINT32_MAX) return false;
    uint32_t u = static_cast<uint32_t>(v);
    bytes = QByteArray(reinterpret_cast<const char*>(&u), 4);
    return true;
  }
  bytes = text.toUtf8();
  return true;
}

// Reads a value through the narrow call: the text is the bytes up to the first zero.
int32_t ReadNarrow(const plat::RegKey& key, const QString& valueName, QString& text,
                   uint32_t& size) {
  std::vector<uint8_t> data;
  int32_t r = key.QueryValue(valueName.toUtf8().toStdString(), nullptr, &data, plat::RegText::Utf8);
  // The size counts the raw bytes, including a terminating zero and what follows it, so it can be
  // larger than the text. A failed read gives 0 and leaves the text untouched.
  size = r == plat::kSuccess ? static_cast<uint32_t>(data.size()) : 0;
  if (r != plat::kSuccess) return r;
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  qsizetype zero = bytes.indexOf('\0');
  // Stored data need not end in a zero, so without one the whole value is taken.
  text = QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
  return r;
}

// Lists sub key names first and then, unless keysOnly is set, value names in the same list with
// nothing to mark where the values begin. A closed key or a failed count gives an empty list, and
// an entry that cannot be read is left out while the walk goes on.
QStringList Enumerate(const plat::RegKey& key, bool keysOnly) {
  QStringList out;
  uint32_t subKeys = 0, values = 0;
  if (!key.IsOpen() || key.QueryInfo(&subKeys, &values) != plat::kSuccess) return out;
  std::string name;
  for (uint32_t i = 0; i < subKeys; ++i)
    if (key.EnumKey(i, name) == plat::kSuccess)
      out << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (!keysOnly)
    for (uint32_t i = 0; i < values; ++i)
      if (key.EnumValue(i, name) == plat::kSuccess)
        out << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  return out;
}

std::string Narrow(const QString& s) { return s.toUtf8().toStdString(); }

// The operation numbers are shared with the ReportError calls below: 1 open, 2 read, 3 close, 4
// write, 5 create, 6 delete key, 7 delete value. An unknown number gives an empty text.
const char* RegistryMessage(int operation) {
  switch (operation) {
    case 1:
      return "C_KWRegistry: La base et le chemin indiqués n'existe pas ou sont inaccessible!";
    case 2:
      return "C_KWRegistry: Le nom indiqué n'existe pas ou est inaccessible!";
    case 3:
      return "C_KWRegistry: La clé n'a pas pu être fermé!";
    case 4:
      return "C_KWRegistry: La nouvelle valeur n'a pas pu être écrite!";
    case 5:
      return "C_KWRegistry: Une erreur s'est produite! La clé n'a pas pu être créé!";
    case 6:
      return "C_KWRegistry: La clé n'a pas pu être supprimé! Veuillez verifier la base et le "
             "chemin indiqué!";
    case 7:
      return "C_KWRegistry: La valeur n'a pa pu être supprimé! Le nom de la clé indiqué n'existe "
             "pas! Veuillez "
             "verifier le nom!";
  }
  return "";
}

// The older wrapper's texts carry U+FFFD where the accented letters were.
const char* RegistreMessage(int operation) {
  switch (operation) {
    case 3:
      return "Registre: La cl\xEF\xBF\xBD n'a pas pu \xEF\xBF\xBDtre ferm\xEF\xBF\xBD!";
    case 4:
      return "Registre: La nouvelle valeur n'a pas pu \xEF\xBF\xBDtre \xEF\xBF\xBD"
             "crite!";
    case 5:
      return "Registre: Une erreur s'est produite! La cl\xEF\xBF\xBD n'a pas pu \xEF\xBF\xBDtre "
             "cr\xEF\xBF\xBD\xEF\xBF\xBD!";
    case 6:
      return "Registre: La cl\xEF\xBF\xBD n'a pas pu \xEF\xBF\xBDtre supprim\xEF\xBF\xBD! Veuillez "
             "verifier la "
             "base et le chemin indiqu\xEF\xBF\xBD!";
  }
  return "";
}

}  // namespace

// The comparison is exact and case-sensitive: "HKEY_USERS" is found, while "hkey_users" or a short
// form such as "HKLM" gives RootKey::None.
RootKey RootKeyFromName(const QString& name) {
  static const struct {
    const char* name;
    RootKey root;
  } kRoots[] = {{"HKEY_CURRENT_USER", RootKey::CurrentUser},
                {"HKEY_USERS", RootKey::Users},
                {"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},
                {"HKEY_CURRENT_CONFIG", RootKey::CurrentConfig},
                {"HKEY_CLASSES_ROOT", RootKey::ClassesRoot}};
  for (const auto& r : kRoots)
    if (name == QLatin1String(r.name)) return r.root;
  return RootKey::None;
}

QString RootKeyName(RootKey root) {
  if (root == RootKey::PerformanceData) return QString();
  return QString::fromStdString(plat::RegRootName(root));
}

// An unknown name gives 0, the same number as REG_NONE, so a caller cannot tell the two apart and
// SetValue goes on with type 0.
int RegistryTypeFromName(const QString& name) {
  static const struct {
    const char* name;
    int type;
  } kTypes[] = {{"REG_NONE", 0},
                {"REG_SZ", 1},
                {"REG_BINARY", 3},
                {"REG_DWORD", 4},
                {"REG_DWORD_BIG_ENDIAN", 5},
                {"REG_LINK", 6},
                {"REG_MULTI_SZ", 7}};
  for (const auto& t : kTypes)
    if (name == QLatin1String(t.name)) return t.type;
  return 0;
}

// ---------------------------------------------------------------- C_KWRegistry

C_KWRegistry::C_KWRegistry() { Init(); }

C_KWRegistry::~C_KWRegistry() {
  m_key.Close();
  m_key32.Close();
}

// Closes both keys as well as clearing the state, so calling it on an object in use ends access to
// the key it had open.
void C_KWRegistry::Init() {
  m_logErrors = false;
  m_lastResult = 0;
  m_valueSize = 0;
  m_key32.Close();
  m_key.Close();
}

// In a 32-bit build view 1 also leads to m_key, because m_key32 is never opened there.
plat::RegKey& C_KWRegistry::KeyOfView(int view) {
  return (view == 1 && !KWBuild::Is32Bit()) ? m_key32 : m_key;
}

// Opens the native view into m_key and, in a 64-bit build, the 32-bit view into m_key32. The
// second open is tried even when the first failed, and success needs both. One view may therefore
// be open after a false return, and m_lastResult then describes the 32-bit attempt.
bool C_KWRegistry::OpenWithAccess(RootKey root, const QString& subKey, uint32_t access) {
  const std::string sub = Narrow(subKey);
  m_lastResult = plat::RegKey::Open(root, sub, access | NativeView(), m_key);
  bool native = ReportError(1, root, subKey, 0, m_lastResult);
  if (KWBuild::Is32Bit()) return native;
  m_lastResult = plat::RegKey::Open(root, sub, access | plat::kKeyWow64_32Key, m_key32);
  bool view32 = ReportError(1, root, subKey, 1, m_lastResult);
  return native && view32;
}

// Asks for read access alone; a key meant for SetValue has to come from OpenByName or CreateKey,
// which ask for full access.
bool C_KWRegistry::Open(RootKey root, const QString& subKey) {
  return OpenWithAccess(root, subKey, plat::kKeyRead);
}

bool C_KWRegistry::OpenByName(const QString& rootName, const QString& subKey) {
  return OpenWithAccess(RootKeyFromName(rootName), subKey, plat::kKeyAllAccess);
}

QString C_KWRegistry::ReadView(const plat::RegKey& key, const QString& valueName, bool& found,
                               int view) {
  QString text;
  // A key that is not open counts as a failed read with the invalid handle code, so the platform
  // is not called and m_valueSize keeps its earlier number.
  m_lastResult =
      key.IsOpen() ? ReadNarrow(key, valueName, text, m_valueSize) : plat::kInvalidHandle;
  found = m_lastResult == plat::kSuccess;
  if (!found) ReportError(2, RootKey::None, valueName, view, m_lastResult);
  return text;
}

QString C_KWRegistry::QueryString(const QString& valueName, bool& found) {
  QString text = ReadView(m_key, valueName, found, 0);
  // An empty native text also leads to the 32-bit view, whether the value was missing or just
  // empty. From there on found, m_lastResult and m_valueSize describe the 32-bit read.
  if (!text.isEmpty() || KWBuild::Is32Bit()) return text;
  return ReadView(m_key32, valueName, found, 1);
}

// Writes to one view only, so a value wanted in both takes two calls. A closed key or a text that
// does not fit the type fails before the registry is touched, with a code of its own in
// m_lastResult.
bool C_KWRegistry::SetValue(const QString& valueName, const QString& text, const QString& typeName,
                            int view) {
  plat::RegKey& key = KeyOfView(view);
  int type = RegistryTypeFromName(typeName);
  QByteArray bytes;
  if (!key.IsOpen()) {
    m_lastResult = plat::kInvalidHandle;
  } else if (!ValueBytes(text, type, bytes)) {
    m_lastResult = plat::kInvalidParameter;
  } else {
    m_lastResult = key.SetValue(Narrow(valueName), static_cast<uint32_t>(type), bytes.constData(),
                                static_cast<size_t>(bytes.size()), plat::RegText::Utf8);
  }
  return ReportError(4, RootKey::None, valueName, view, m_lastResult);
}

bool C_KWRegistry::CreateKey(const QString& rootName, const QString& subKey, bool view32) {
  const bool use32 = view32 && !KWBuild::Is32Bit();
  const RootKey root = RootKeyFromName(rootName);
  // The created key serves as the view's key for later writes and walks, so
  // it is asked with full access in either view.
  const uint32_t access = plat::kKeyAllAccess | (use32 ? plat::kKeyWow64_32Key : NativeView());
  // The new key is opened into a local first, so a failed creation leaves the key held for that
  // view as it was.
  plat::RegKey created;
  m_lastResult = plat::RegKey::Create(root, Narrow(subKey), access, created);
  if (!ReportError(5, root, subKey, use32 ? 1 : 0, m_lastResult)) return false;
  (use32 ? m_key32 : m_key) = std::move(created);
  return true;
}

bool C_KWRegistry::DeleteKey(const QString& rootName, const QString& subKey) {
  const RootKey root = RootKeyFromName(rootName);
  // Deletes in the native view only; a 64-bit build leaves the 32-bit view's key of that name
  // alone.
  m_lastResult = plat::RegKey::DeleteKey(root, Narrow(subKey), NativeView());
  return ReportError(6, root, subKey, 0, m_lastResult);
}

bool C_KWRegistry::DeleteValue(const QString& rootName, const QString& subKey,
                               const QString& valueName) {
  // Opening by name replaces the keys this object held, and they stay open afterwards until Close,
  // Init or the next open. In a 64-bit build both views must open, or nothing is deleted.
  if (!OpenByName(rootName, subKey)) return false;
  const std::string name = Narrow(valueName);
  int32_t r32 = 0, rNative = 0;
  if (m_key32.IsOpen()) r32 = m_key32.DeleteValue(name);
  if (m_key.IsOpen()) rNative = m_key.DeleteValue(name);
  // The OR is zero only when both results are, so a failure in either view makes the call fail.
  m_lastResult = r32 | rNative;
  return ReportError(7, RootKeyFromName(rootName), subKey, 0, m_lastResult);
}

bool C_KWRegistry::Close() {
  for (plat::RegKey* key : {&m_key, &m_key32}) {
    // Skipping closed keys makes a second Close succeed. A failure on the native key returns at
    // once, before the 32-bit key is tried.
    if (!key->IsOpen()) continue;
    m_lastResult = key->Close();
    if (!ReportError(3, RootKey::None, QString(), key == &m_key ? 0 : 1, m_lastResult))
      return false;
  }
  return true;
}

QStringList C_KWRegistry::EnumSubKeysOrValues(bool keysOnly, int view) {
  return Enumerate(KeyOfView(view), keysOnly);
}

// Turns a result code into the caller's return value: zero gives true and leaves the log switch
// armed, while a failure gives false and disarms it. When both views fail to open, only the native
// failure is logged.
bool C_KWRegistry::ReportError(int operation, RootKey root, const QString& text, int view,
                               int32_t result) {
  if (result == 0) return true;
  if (m_logErrors)
    KWLogError(QString::fromUtf8(RegistryMessage(operation)) + RootKeyName(root) +
               QLatin1Char(' ') + text + ViewLabel(view));
  m_logErrors = false;
  return false;
}

// -------------------------------------------------------------------- Registre

Registre::Registre() { Init(); }

void Registre::Init() {
  m_logErrors = false;
  m_lastResult = 0;
  m_valueSize = 0;
}

// Unlike C_KWRegistry, this leaves the switch on, so each later failure that comes here is logged
// until the caller clears it.
void Registre::LogText(int operation) {
  if (m_logErrors) KWLogError(QString::fromUtf8(RegistreMessage(operation)));
}

bool Registre::ReportError(int operation) {
  LogText(operation);
  return false;
}

// A failed open logs nothing, here and in OpenForWrite; the caller learns of it from the return
// value and m_lastResult.
bool Registre::Open(RootKey root, const QString& subKey, plat::RegKey& key) {
  m_lastResult = plat::RegKey::Open(root, Narrow(subKey), plat::kKeyRead | NativeView(), key);
  return m_lastResult == plat::kSuccess;
}

bool Registre::OpenForWrite(const QString& rootName, const QString& subKey, plat::RegKey& key) {
  m_lastResult = plat::RegKey::Open(RootKeyFromName(rootName), Narrow(subKey),
                                    plat::kKeyAllAccess | NativeView(), key);
  return m_lastResult == plat::kSuccess;
}

// The caller should set found to false beforehand: when no bytes were read the method returns
// without writing it. Past that point the read has succeeded, since a failed one reports size 0.
QString Registre::QueryString(const plat::RegKey& key, const QString& valueName, bool& found) {
  QString text;
  uint32_t size = 0;
  m_lastResult = key.IsOpen() ? ReadNarrow(key, valueName, text, size) : plat::kInvalidHandle;
  m_valueSize = size;
  // An empty value and one the size query did not find look the same here.
  if (size == 0) return QString();
  found = m_lastResult == plat::kSuccess;
  return found ? text : QString();
}

bool Registre::SetValue(plat::RegKey& key, const QString& valueName, const QString& text,
                        const QString& typeName) {
  int type = RegistryTypeFromName(typeName);
  QByteArray bytes;
  if (!key.IsOpen())
    m_lastResult = plat::kInvalidHandle;
  else if (!ValueBytes(text, type, bytes))
    m_lastResult = plat::kInvalidParameter;
  else
    m_lastResult = key.SetValue(Narrow(valueName), static_cast<uint32_t>(type), bytes.constData(),
                                static_cast<size_t>(bytes.size()), plat::RegText::Utf8);
  if (m_lastResult == plat::kSuccess) return true;
  LogText(4);
  return false;
}

bool Registre::CreateKey(const QString& rootName, const QString& subKey, plat::RegKey& key) {
  m_lastResult = plat::RegKey::Create(RootKeyFromName(rootName), Narrow(subKey),
                                      plat::kKeyAllAccess | NativeView(), key);
  if (m_lastResult == plat::kSuccess) return true;
  LogText(5);
  return false;
}

bool Registre::DeleteKey(const QString& rootName, const QString& subKey) {
  m_lastResult = plat::RegKey::DeleteKey(RootKeyFromName(rootName), Narrow(subKey), NativeView());
  if (m_lastResult == plat::kSuccess) return true;
  LogText(6);
  return false;
}

bool Registre::DeleteValue(const QString& rootName, const QString& subKey,
                           const QString& valueName) {
  plat::RegKey key;
  if (!OpenForWrite(rootName, subKey, key)) return false;
  m_lastResult = key.DeleteValue(Narrow(valueName));
  // The key is local to this call, and m_lastResult keeps the deletion's result rather than that
  // of the close.
  key.Close();
  return m_lastResult == plat::kSuccess;
}

bool Registre::Close(plat::RegKey& key) {
  m_lastResult = key.Close();
  if (m_lastResult == plat::kSuccess) return true;
  LogText(3);
  return false;
}

QStringList Registre::EnumSubKeysOrValues(const plat::RegKey& key, bool keysOnly) {
  return Enumerate(key, keysOnly);
}
