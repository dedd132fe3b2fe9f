#include "agent/foundation/BackupExclusions.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWSpecialFolders.h"
// The pattern engine is plain C++ with a member named like Qt's "slots" keyword.
#pragma push_macro("slots")
#undef slots
#include "agent/patterns/PatternCompiler.h"
#include "agent/patterns/PatternDeterminize.h"
#include "agent/patterns/PatternMatcher.h"
#include "agent/patterns/PatternMinimize.h"
#pragma pop_macro("slots")

namespace {

const Qt::CaseSensitivity ci = Qt::CaseInsensitive;
const Qt::CaseSensitivity cs = Qt::CaseSensitive;

// A special folder that was not found reads "/" (or empty); a rule built on it
// would exclude every path here, where every path starts with "/".
bool Found(const QString& folder) { return !folder.isEmpty() && folder != QLatin1String("/"); }

QString AgentDataDir() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetDataDir() : QString();
}

QString TempFolder() {
  // The folder is canonicalised, which reads links on each call: it is worked
  // out once for each value of TMPDIR instead of once per tested path.
  thread_local bool known = false;
  thread_local QByteArray seen;
  thread_local QString cached;
  const QByteArray variable = qgetenv("TMPDIR");
  if (known && variable == seen) return cached;
  QString p = QDir::tempPath();
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
  known = true;
  seen = variable;
  cached = p;
  return p;
}

const char kFilesNotToBackupKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup\\";

// The installed matcher; a replaced one stays alive while a reader holds it.
std::atomic<std::shared_ptr<const PatternMatcher>> g_matcher;
std::mutex g_buildMutex;

}  // namespace

namespace {

// The path with one "/" added, read in place: the rules compare folders with
// it for every listed entry, which should cost no copy.
class Slashed {
 public:
  explicit Slashed(QStringView path) : m_path(path) {}
  // Whether the slashed path from `at` on starts with `text`.
  bool StartsAt(qsizetype at, QStringView text, Qt::CaseSensitivity sensitivity) const {
    if (text.isEmpty()) return at <= m_path.size() + 1;
    const qsizetype end = at + text.size();
    if (end <= m_path.size()) return m_path.mid(at).startsWith(text, sensitivity);
    // The text reaches the added "/": that must be its last character.
    if (end != m_path.size() + 1 || text.back() != QLatin1Char('/')) return false;
    return m_path.mid(at).compare(text.chopped(1), sensitivity) == 0;
  }
  bool StartsWith(QStringView text, Qt::CaseSensitivity sensitivity) const {
    return StartsAt(0, text, sensitivity);
  }
  // The folder rule: a found folder followed by the suffix.
  bool StartsWithFolder(const QString& folder, QStringView suffix, Qt::CaseSensitivity sensitivity) const {
    return Found(folder) && StartsAt(0, folder, sensitivity) && StartsAt(folder.size(), suffix, sensitivity);
  }
  // Whether a text that starts with "/" occurs anywhere: it can only start at
  // one of the path's own separators, each tried in place.
  bool ContainsFromSlash(QStringView text, Qt::CaseSensitivity sensitivity) const {
    for (qsizetype at = m_path.indexOf(QLatin1Char('/')); at >= 0;
         at = m_path.indexOf(QLatin1Char('/'), at + 1))
      if (StartsAt(at, text, sensitivity)) return true;
    return false;
  }

 private:
  QStringView m_path;
};

qsizetype LastSeparator(QStringView path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash >= 0 ? slash : path.lastIndexOf(QLatin1Char('\\'));
}

}  // namespace

SystemFileTest::SystemFileTest() {
  const QString dataDir = AgentDataDir();
  m_agentRoot = dataDir.isEmpty() ? QString() : DirectoryOfPath(dataDir);
  m_userRoot = UserDataRoot();
  m_commonData = CachedCommonAppDataFolder();
  m_profiles = ProfilesRoot();
  m_userProfile = UserProfileFolder();
  m_cookies = CookiesFolder();
  m_internetCache = InternetCacheFolder();
  m_temp = TempFolder();
  m_windows = WindowsFolder();
  m_programFiles = ProgramFilesFolder();
}

bool SystemFileTest::operator()(const QString& path, bool localData, bool systemFolders) const {
  const Slashed slashed(path);
  if (slashed.StartsWithFolder(m_agentRoot, u"", ci)) return true;
  if (slashed.StartsWithFolder(m_userRoot, u"Norvane/Logs/", ci)) return true;
  if (slashed.StartsWithFolder(m_commonData, u"Norvane/", ci)) return true;
  if (slashed.StartsWithFolder(m_profiles, u"All Users/Norvane/", ci)) return true;
  if (slashed.StartsWithFolder(m_profiles, u"Default/NTUSER.", ci)) return true;
  if (slashed.StartsWithFolder(m_profiles, u"Default User/NTUSER.", ci)) return true;
  if (slashed.StartsWithFolder(m_userProfile, u"NTUSER.", ci)) return true;
  if (slashed.StartsWithFolder(m_cookies, u"", cs)) return true;
  if (slashed.StartsWithFolder(m_internetCache, u"", cs)) return true;
  if ((Found(m_temp) && path.startsWith(m_temp, cs)) || path.startsWith(QLatin1String("c:/temp/"), ci) ||
      slashed.StartsWithFolder(m_windows, u"temp/", cs) ||
      path.startsWith(QLatin1String("c:/windows/temp/"), ci))
    return true;
  // The last component and its folder, as LastPathComponent and
  // DirectoryOfPath cut them, read in place.
  QStringView trimmed(path);
  if (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\'))) trimmed.chop(1);
  const qsizetype separator = LastSeparator(trimmed);
  const QStringView last = separator >= 0 ? trimmed.mid(separator + 1) : trimmed;
  for (const char* name : {"pagefile.sys", "hiberfil.sys", "ntuser.dat.log", "ntuser.dat"})
    if (last.compare(QLatin1String(name), ci) == 0) return true;
  // A file at the top of a drive ("X:/name").
  if (separator == 2 && trimmed.mid(1, 2) == QLatin1String(":/")) {
    const QString ext = FileExtension(path).toLower();
    for (const char* e : {"sys", "ini", "bin", "com", "bat"})
      if (ext == QLatin1String(e)) return true;
    if (last == QLatin1String("ntldr") || last == QLatin1String("bootmgr")) return true;
  }
  if (!localData && slashed.StartsWithFolder(m_userRoot, u"", ci)) return true;
  // The second component of the path (after the first "/"), read in place: a
  // listing asks this for every entry.
  const qsizetype first = path.indexOf(QLatin1Char('/'));
  if (first >= 0) {
    const qsizetype second = path.indexOf(QLatin1Char('/'), first + 1);
    const QStringView part = QStringView(path).mid(first + 1, second < 0 ? -1 : second - first - 1);
    if (part == QLatin1String("RECYCLER") || part.compare(QLatin1String("$Recycle.bin"), ci) == 0)
      return true;
  }
  if (systemFolders) return false;
  if ((Found(m_windows) && slashed.StartsWith(QStringView(m_windows).chopped(1), cs)) ||
      slashed.StartsWith(u"c:/windows", ci))
    return true;
  if (slashed.StartsWithFolder(m_programFiles, u"", cs) || slashed.StartsWith(u"c:/program files/", ci))
    return true;
  if (slashed.StartsWith(u"c:/program files (x86)/", ci)) return true;
  if (slashed.StartsWithFolder(m_temp, u"", cs) || slashed.StartsWith(u"c:/temp/", ci)) return true;
  return slashed.ContainsFromSlash(u"/System Volume Information/", ci);
}

bool IsSystemFile(const QString& path, bool localData, bool systemFolders) {
  return SystemFileTest()(path, localData, systemFolders);
}

QStringList FilesNotToBackupList() {
  QStringList list;
  C_KWRegistry registry;
  registry.Open(RootKey::LocalMachine, QString::fromLatin1(kFilesNotToBackupKey));
  const bool native = registry.IsOpen();
  const bool view32 = registry.IsOpen32();
  if (!native && !view32) return list;
  QStringList names;
  for (int view : {0, 1}) {
    if (!(view == 0 ? native : view32)) continue;
    names += registry.EnumSubKeysOrValues(true, view);
    names += registry.EnumSubKeysOrValues(false, view);
  }
  bool anyFound = false;
  for (const QString& name : names) {
    if (!native && anyFound) break;
    bool found = false;
    // Multi-string values read as their first string.
    QString text = registry.QueryString(name, found);
    if (!text.isEmpty()) anyFound = true;
    text.replace(QLatin1String(" /s"), QString());
    text.replace(QLatin1String("*.*"), QLatin1String("*"));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.isEmpty()) continue;
    if (text.startsWith(QLatin1Char('%'))) {
      // "%VAR%rest": the variable's value followed by the rest, tested and
      // stored in that expanded form.
      const int close = text.indexOf(QLatin1Char('%'), 1);
      if (close <= 1) continue;
      const QString variable = text.mid(1, close - 1);
      const QByteArray value = qgetenv(variable.toLocal8Bit().constData());
      const QString expanded = QString::fromLocal8Bit(value) + text.mid(close + 1);
      QString probe = expanded;
      probe.remove(QLatin1Char('*'));
      if (value.isEmpty() || !QFileInfo::exists(probe)) continue;
      list << expanded.toUpper();
      continue;
    }
    list << text.toUpper();
  }
  registry.Close();
  return list;
}

bool StartsWithWildcard(const QString& text, const QString& entry) {
  const QStringList parts = entry.split(QLatin1Char('*'));
  if (!text.startsWith(parts[0], cs)) return false;
  qsizetype at = parts[0].size();
  // The leftmost place of each later part leaves the most room for the rest.
  for (int i = 1; i < parts.size(); ++i) {
    if (parts[i].isEmpty()) continue;
    const qsizetype found = text.indexOf(parts[i], at, cs);
    if (found < 0) return false;
    at = found + parts[i].size();
  }
  return true;
}

bool MatchesFilesNotToBackup(const QString& path) {
  const QString upper = path.toUpper();
  for (const QString& entry : FilesNotToBackupList())
    if (StartsWithWildcard(upper, entry)) return true;
  return false;
}

bool IsExcludedFromBackup(const QString& path, bool localData, bool systemFolders) {
  return IsSystemFile(path, localData, systemFolders) || MatchesFilesNotToBackup(path);
}

QByteArray ExclusionEntryPattern(const QString& entry) {
  // One token per byte, every byte escaped but "*": an entry can neither use
  // the pattern syntax nor spell a macro name (macro names are longer than one byte).
  QByteArray out;
  for (char c : entry.toUtf8()) {
    if (c == '*') {
      out += "[^]* ";
      continue;
    }
    out += '\\';
    out += c;
    out += ' ';
  }
  return out;
}

void BuildExclusionMatcher() { BuildExclusionMatcher(true); }

void BuildExclusionMatcher(bool gentle) {
  std::unique_lock<std::mutex> lock(g_buildMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  QByteArray class1 =
      "NTUSER_LOG_LOCAL[^]*|NTUSER_LOG[^]*|NTUSER_LOG_XP[^]*|COMMON_LOG[^]*|COMMON_LOG_SHORTCUT[^]*|"
      "LOCAL_LOG[^]*|USER_PATH[^]*|INTERNET_TEMP_PATH[^]*|SYSTEM_TEMP_PATH[^]*|C:/TEMP/[^]*|"
      "WINDOWS_PATH TEMP/[^]*|C:/WINDOWS/TEMP/[^]*|[^]*/PAGEFILE.SYS|[^]*/HIBERFIL.SYS|"
      "[^]*/NTUSER.DAT.LOG|[^]*/NTUSER.DAT|[A-Z]:/[^/]*(.SYS|.INI|.BIN|.COM|.BAT|NTLDR|BOOTMGR)";
  for (const QString& entry : FilesNotToBackupList()) class1 += '|' + ExclusionEntryPattern(entry);
  const QByteArray class2 =
      "WINDOWS_PATH[^]*|C:/WINDOWS/[^]*|PROGRAM_FILES_PATH[^]*|PROGRAM_FILES_PATH64[^]*|"
      "C:/PROGRAM\\ FILES/|C:/PROGRAM\\ FILES\\ (X86)/|[^]*/SYSTEM\\ VOLUME\\ INFORMATION/[^]*";
  const QByteArray class3 = "LOCAL_APP_DATA_PATH[^]*";

  const QString dataDir = AgentDataDir();
  const QString profiles = ProfilesRoot();
  const QString userRoot = UserDataRoot();
  const struct {
    const char* name;
    QString folder;  // the base the value is built on: not found, no macro
    QString value;
  } macros[] = {
      {"USER_PATH", dataDir, dataDir.isEmpty() ? QString() : DirectoryOfPath(dataDir)},
      {"COMMON_LOG", CachedCommonAppDataFolder(), CachedCommonAppDataFolder() + "Norvane/"},
      {"COMMON_LOG_SHORTCUT", profiles, profiles + "All Users/Norvane/"},
      {"NTUSER_LOG", profiles, profiles + "Default/NTUSER."},
      {"NTUSER_LOG_XP", profiles, profiles + "Default User/NTUSER."},
      {"NTUSER_LOG_LOCAL", UserProfileFolder(), UserProfileFolder() + "NTUSER."},
      {"LOCAL_LOG", userRoot, userRoot + "Norvane/Logs/"},
      {"INTERNET_TEMP_PATH", InternetCacheFolder(), InternetCacheFolder()},
      {"SYSTEM_TEMP_PATH", TempFolder(), TempFolder()},
      {"WINDOWS_PATH", WindowsFolder(), WindowsFolder()},
      {"LOCAL_APP_DATA_PATH", userRoot, userRoot},
      {"PROGRAM_FILES_PATH", ProgramFilesFolder(), ProgramFilesFolder()},
      {"PROGRAM_FILES_PATH64", QStringLiteral("C:/PROGRAM FILES/"), QStringLiteral("C:/PROGRAM FILES/")},
  };
  PatternMacros* table = PatternMacrosNew();
  for (const auto& m : macros) {
    if (!Found(m.folder) || m.value.isEmpty()) continue;
    const QByteArray value = m.value.toUpper().chopped(1).toUtf8();
    PatternMacrosAdd(table, static_cast<int32_t>(std::strlen(m.name)), m.name,
                     static_cast<int32_t>(value.size()), value.constData());
  }
  PatternAutomaton* parts[3] = {};
  const QByteArray* texts[3] = {&class1, &class2, &class3};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    parts[i] = PatternCompile(texts[i]->constData(), static_cast<int32_t>(texts[i]->size()), table);
    if (!parts[i]) ok = false;
  }
  PatternMacrosFree(table);
  if (!ok) {
    for (PatternAutomaton* p : parts) PatternFree(p);
    return;
  }
  for (int i = 0; i < 3; ++i) PatternSetTag(parts[i], i + 1);
  PatternAutomaton* first = PatternCombine(parts[0], parts[1], kPatternAlternate);
  PatternAutomaton* all = first ? PatternCombine(first, parts[2], kPatternAlternate) : nullptr;
  for (PatternAutomaton* p : parts) PatternFree(p);
  PatternFree(first);
  if (!all) return;
  int32_t* cells = nullptr;
  int32_t states = 0;
  PatternDeterminizeLimits limits = kPatternDeterminizeDefaults;
  limits.pause = gentle ? 1 : 0;
  if (PatternDeterminize(all, 1, nullptr, &limits) == 1 && PatternMinimize(all) == 1 &&
      PatternExport(all, &cells, &states) >= 0) {
    PatternMatcher* matcher = PatternMatcherNew(states, cells);
    g_matcher.store(std::shared_ptr<const PatternMatcher>(
        matcher, [](const PatternMatcher* m) { PatternMatcherFree(const_cast<PatternMatcher*>(m)); }));
  }
  PatternFree(all);
}

bool MatchExclusion(const QString& path, bool localData, bool systemFolders) {
  const std::shared_ptr<const PatternMatcher> matcher = g_matcher.load();
  if (!matcher) return IsSystemFile(path, localData, systemFolders);
  const QByteArray bytes = path.toUpper().toUtf8();
  const int32_t tag = PatternMatch(matcher.get(), bytes.constData(), static_cast<int32_t>(bytes.size()));
  if (tag == 1) return true;
  if (tag == 2) return !systemFolders;
  if (tag == 3) return !localData;
  return false;
}
