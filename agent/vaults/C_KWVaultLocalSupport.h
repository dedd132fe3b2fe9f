#pragma once
// Helpers of the local vault: its log lines, record facts, name sanitising,
// the backup-exclusion test of one listing and the special folders it marks.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "agent/foundation/BackupExclusions.h"
#include "platform/RootedFolder.h"

class I_KWDataInfo;

namespace kwlocal {

bool LogsAt(int level);
// Traces and information lines, built only when the level is reached by the caller.
void Trace(int level, uint32_t category, const QString& text);
// "   -Error-" + text at level 1, category 0x800.
void LogError(const QString& text);
// " (the rule in words)" for a refused walk's log line.
QString RefusedBy(plat::Refusal why);

QString FullPathOf(const I_KWDataInfo* record);
QString NameOf(const I_KWDataInfo* record);
bool IsFolder(const I_KWDataInfo* record);
bool IsFileRecord(const I_KWDataInfo* record);
// Renames a record (its caption too) after a free name was chosen.
void RenameRecord(I_KWDataInfo* record, const QString& name);

// The seven characters a Windows name cannot hold, as "#" and two hexadecimal
// digits; a colon before position `keepColonBefore` stays (a drive's colon).
QString Sanitize(const QString& text, int keepColonBefore);
// Something (a file, a folder, even a dangling link) has that path.
bool PathTaken(const QString& path);

// The backup-exclusion test with the machine's FilesNotToBackup list and the
// folders of the system-file rules read once, for the length of one listing or
// one child-statistics request.
class ExclusionTest {
 public:
  ExclusionTest(bool withHidden, bool withSystem);
  bool operator()(const QString& path) const;

 private:
  bool m_withHidden;
  bool m_withSystem;
  SystemFileTest m_systemFile;
  QStringList m_notToBackup;
};

// The well-known folders that a folder listing marks, read once per listing.
class SpecialFolders {
 public:
  SpecialFolders();
  // False when the folder (a path ending with "/") is not listed; otherwise its
  // special kind and what happens to its write bit (-1 cleared, 1 set, 0 kept).
  bool Classify(const QString& folder, bool plainFolders, int32_t& kind, int& writable) const;
  // The user folders that child statistics leave out outside plain-folder mode.
  bool IsUserFolder(const QString& folder) const;

 private:
  QString m_windows, m_programFiles, m_documents, m_desktop, m_music, m_videos, m_pictures;
  QString m_temp, m_userData;
};

}  // namespace kwlocal
