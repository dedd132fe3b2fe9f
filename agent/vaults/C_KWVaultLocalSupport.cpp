/*
 * These helpers give the local vault its guarded log lines, null-tolerant facts about records,
 * name clean-up, and the tests that decide which folders a listing shows. The log helpers pass
 * through one level check, so they stay silent while the app centre or its report manager is
 * absent. The two classes take their machine-wide values in the constructor and only compare
 * strings afterwards, so a later change of a special folder or of the exclusion list shows only in
 * a new object. Folder comparisons rely on paths that use forward slashes and end with one.
 */
#include "agent/vaults/C_KWVaultLocalSupport.h"

#include <QDir>
#include <QFileInfo>

#include "agent/foundation/BackupExclusions.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/records/C_KWDataWithName.h"

namespace kwlocal {

bool LogsAt(int level) {
  I_KWAppCenter* centre = GetAppCenter();
  C_KWReportManager* reports = centre ? centre->GetReportManager() : nullptr;
  return reports && reports->GetLevel() >= level;
}

void Trace(int level, uint32_t category, const QString& text) {
  if (LogsAt(level)) KWLog(level, category, level >= 4 ? 1 : 0, text);
}

void LogError(const QString& text) {
  if (LogsAt(1)) KWLog(1, 0x800, 0, QStringLiteral("   -Error-") + text);
}

QString RefusedBy(plat::Refusal why) {
  return QStringLiteral(" (") + QString::fromLatin1(plat::RefusalWords(why)) + QLatin1Char(')');
}

// A record without a name of its own falls back to its ID, which NameOf cuts down to the last
// component; null gives an empty string.
QString FullPathOf(const I_KWDataInfo* record) {
  if (!record) return QString();
  if (auto* named = dynamic_cast<const C_KWDataWithName*>(record)) return named->GetFullPath();
  return record->GetID();
}

QString NameOf(const I_KWDataInfo* record) {
  if (!record) return QString();
  if (auto* named = dynamic_cast<const C_KWDataWithName*>(record)) return named->GetName();
  return LastPathComponent(record->GetID());
}

bool IsFolder(const I_KWDataInfo* record) { return record && record->GetType() == 2; }
bool IsFileRecord(const I_KWDataInfo* record) { return record && record->GetType() == 0; }

// Unlike the readers above, this needs a non-null record: the caption is set even when the cast
// fails.
void RenameRecord(I_KWDataInfo* record, const QString& name) {
  if (auto* named = dynamic_cast<C_KWDataWithName*>(record)) named->SetName(name);
  record->GetDisplayInfo()->SetCaption(name);
}

QString Sanitize(const QString& text, int keepColonBefore) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    switch (c.unicode()) {
      case '"': out += QLatin1String("#22"); break;
      case '*': out += QLatin1String("#2A"); break;
      case ':':
        // With keepColonBefore 2, "C:/a:b?" becomes "C:/a#3Ab#3F": the colon at index 1 stays, the
        // one at 4 does not. Slashes pass through, so a whole path can be given.
        if (i < keepColonBefore) out += c; else out += QLatin1String("#3A");
        break;
      case '<': out += QLatin1String("#3C"); break;
      case '>': out += QLatin1String("#3E"); break;
      case '?': out += QLatin1String("#3F"); break;
      case '|': out += QLatin1String("#7C"); break;
      default: out += c;
    }
  }
  return out;
}

bool PathTaken(const QString& path) {
  QFileInfo info(path);
  info.setCaching(false);
  // exists() follows links and is false for a dangling one, hence the second test.
  return info.exists() || info.isSymLink();
}

ExclusionTest::ExclusionTest(bool withHidden, bool withSystem)
    : m_withHidden(withHidden), m_withSystem(withSystem), m_notToBackup(FilesNotToBackupList()) {}

bool ExclusionTest::operator()(const QString& path) const {
  if (m_systemFile(path, m_withHidden, m_withSystem)) return true;
  if (m_notToBackup.isEmpty()) return false;
  const QString upper = path.toUpper();
  for (const QString& entry : m_notToBackup)
    if (StartsWithWildcard(upper, entry)) return true;
  return false;
}

namespace {
QString Slashed(QString path) {
  // Empty stays empty, since a lone "/" would be the root.
  if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}
// A special folder that was not found reads "/" and must match nothing.
bool Same(const QString& folder, const QString& special) {
  return special.size() > 1 && folder == special;
}
bool Starts(const QString& folder, const QString& special) {
  // The size test matters most here: an empty prefix or "/" would match every absolute path.
  return special.size() > 1 && folder.startsWith(special, Qt::CaseSensitive);
}
}  // namespace

SpecialFolders::SpecialFolders()
    : m_windows(WindowsFolder()),
      m_programFiles(ProgramFilesFolder()),
      m_documents(DocumentsFolder()),
      m_desktop(DesktopFolder()),
      m_music(MusicFolder()),
      m_videos(VideosFolder()),
      m_pictures(PicturesFolder()),
      m_temp(Slashed(QDir::tempPath())),
      m_userData(UserDataRoot()) {}

bool SpecialFolders::IsUserFolder(const QString& folder) const {
  return Same(folder, m_documents) || Same(folder, m_desktop) || Same(folder, m_music) ||
         Same(folder, m_videos) || Same(folder, m_pictures);
}

bool SpecialFolders::Classify(const QString& folder, bool plainFolders, int32_t& kind,
                              int& writable) const {
  kind = 0;
  writable = 0;
  // A prefix match, so everything below these folders is covered too, with kind left at 0. It runs
  // first, so the fixed c:/ names further down only see paths that neither prefix matched.
  if (Starts(folder, m_windows) || Starts(folder, m_programFiles)) {
    writable = -1;
    return true;
  }
  const std::pair<const QString*, int32_t> user[] = {
      {&m_documents, 3}, {&m_desktop, 2}, {&m_music, 5}, {&m_videos, 6}, {&m_pictures, 4}};
  for (const auto& [path, code] : user) {
    if (!Same(folder, *path)) continue;
    kind = code;
    writable = 1;
    // Outputs are already filled in even when this returns false.
    return plainFolders;
  }
  if (folder.compare(QLatin1String("c:/windows/"), Qt::CaseInsensitive) == 0) {
    kind = 23;
    return true;
  }
  if (folder.compare(QLatin1String("c:/program files/"), Qt::CaseInsensitive) == 0) {
    kind = 24;
    return true;
  }
  if (Same(folder, m_temp) || folder.compare(QLatin1String("c:/temp/"), Qt::CaseInsensitive) == 0) {
    kind = 21;
    return true;
  }
  if (Same(folder, m_userData)) {
    kind = 22;
    return true;
  }
  // Matches at any depth, so "d:/RECYCLER/x/" is left out as well.
  if (folder.contains(QLatin1String(":/RECYCLER/"), Qt::CaseInsensitive) ||
      folder.contains(QLatin1String(":/RECYCLED/"), Qt::CaseInsensitive))
    return false;
  return true;
}

}  // namespace kwlocal
